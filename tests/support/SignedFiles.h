// Placing signed build outputs (a file and its "<file>.sig") into a test's
// folder, and reading back what the test programs and modules write.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Copies `from` and its signature to `to` (and "<to>.sig"), creating the
// folders on the way; the copies keep the build's permissions.
inline void CopySignedFile(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::copy_file(from + ".sig", to + ".sig", fs::copy_options::overwrite_existing);
}

// The lines of a text file; none when it cannot be read.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
