// Placing signed build outputs (a file and its "<file>.sig") into a test's
// folder.
#pragma once

#include <filesystem>
#include <string>

// Copies `from` and its signature to `to` (and "<to>.sig"), creating the
// folders on the way. Neither the copies nor their folder are writable by
// group or others, whatever the umask: the signature check refuses files
// that others can change.
inline void CopySignedFile(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(to).parent_path();
  fs::create_directories(folder);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::copy_file(from + ".sig", to + ".sig", fs::copy_options::overwrite_existing);
  for (const fs::path& path : {folder, fs::path(to), fs::path(to + ".sig")}) {
    fs::permissions(path, fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
}
