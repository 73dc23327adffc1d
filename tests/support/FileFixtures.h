// Small file helpers for tests: plain reads and writes that do not go
// through the code under test.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Places a file of the stage in a test's folder. The executable and the
// libraries, hundreds of megabytes in a sanitizer build and never changed by
// a test, are hard links where both folders share a file system; anything
// else is a copy of its own, which a test may rewrite.
inline void PlaceStagedFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  const std::string name = from.filename().string();
  if (name == "korva_framework" || name.ends_with(".so")) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (!ec) return;
  }
  fs::copy_file(from, to);
}

// The lines of a text file, without their line feeds; none when it cannot
// be read.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Permission bits of a path, or -1 when it cannot be stat'ed.
inline int PermissionsOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The owner of a path itself (a link is not followed); -1 when it cannot be
// stat'ed.
inline uid_t OwnerOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// The certificates placed in the trust folder `folder` (".crt" files, not
// the hidden temporary files they are written as).
inline std::vector<std::string> TrustedCertificateFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename();
    if (name[0] != '.' && entry.path().extension() == ".crt") files.push_back(entry.path());
  }
  return files;
}

// Names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
