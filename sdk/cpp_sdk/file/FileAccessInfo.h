// The record of one listed file: its path, an open descriptor (if any) and
// its status. Always held through a shared pointer; the last reference
// closes the descriptor.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

struct FileAccessInfo {
  FileAccessInfo();
  ~FileAccessInfo();
  FileAccessInfo(const FileAccessInfo&) = delete;
  FileAccessInfo& operator=(const FileAccessInfo&) = delete;

  // Closes the descriptor when one is open and sets it to -1.
  void CloseFileDescriptor();

  std::string path;
  int32_t fd = -1;
  struct stat stat;
};
