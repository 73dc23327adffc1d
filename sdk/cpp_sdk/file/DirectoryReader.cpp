#include "file/DirectoryReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

DirectoryReader::DirectoryReader(const std::string& path) {
  Adopt(open(path.c_str(), kDirOpenFlags));
}

DirectoryReader::DirectoryReader(int parent_fd, const std::string& name) {
  Adopt(openat(parent_fd, name.c_str(), kDirOpenFlags | O_NOFOLLOW));
}

DirectoryReader::~DirectoryReader() {
  if (dir_ != nullptr) closedir(dir_);
}

void DirectoryReader::Adopt(int fd) {
  if (fd < 0) {
    error_ = errno;
    return;
  }
  dir_ = fdopendir(fd);
  if (dir_ == nullptr) {
    error_ = errno;
    close(fd);
  }
}

int DirectoryReader::fd() const { return dir_ == nullptr ? -1 : dirfd(dir_); }

bool DirectoryReader::Next(DirectoryEntry& entry) {
  if (dir_ == nullptr) return false;
  for (;;) {
    const dirent* d = readdir(dir_);
    if (d == nullptr) return false;
    if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
    struct stat info;
    if (fstatat(dirfd(dir_), d->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.name = d->d_name;
    entry.is_link = S_ISLNK(info.st_mode);
    entry.is_regular = S_ISREG(info.st_mode);
    entry.size = static_cast<uint64_t>(info.st_size);
    entry.is_directory = S_ISDIR(info.st_mode);
    if (entry.is_link) {
      struct stat target;
      entry.is_directory =
          fstatat(dirfd(dir_), d->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    return true;
  }
}
