// Reads the entries of one folder through an open descriptor, "." and ".."
// left out, each with what a Windows folder listing reports about it.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>

struct DirectoryEntry {
  std::string name;
  // A folder, or a link to one (Windows listings flag both as folders).
  bool is_directory = false;
  // A symbolic link: the reparse point of a Windows listing.
  bool is_link = false;
  // A regular file itself, not a link to one.
  bool is_regular = false;
  // Size of the entry itself (of the link, not its target).
  uint64_t size = 0;
};

class DirectoryReader {
 public:
  // Opens the folder `path`; links on the way are followed, as a listing of
  // "path\*" follows them.
  explicit DirectoryReader(const std::string& path);
  // Opens the folder `name` inside the open folder `parent_fd` without
  // following a link: a link there fails with ELOOP or ENOTDIR.
  DirectoryReader(int parent_fd, const std::string& name);
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  bool ok() const { return dir_ != nullptr; }
  // errno of the failed open.
  int error() const { return error_; }
  // The folder's descriptor, for the *at calls on its entries.
  int fd() const;
  // The next entry; false after the last one. Entries that vanish while
  // they are read are passed over.
  bool Next(DirectoryEntry& entry);

 private:
  void Adopt(int fd);

  DIR* dir_ = nullptr;
  int error_ = 0;
};
