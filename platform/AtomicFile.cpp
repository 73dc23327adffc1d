#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LastError.h"

namespace {

constexpr mode_t kNoSharedWrite = S_IWGRP | S_IWOTH;

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Gives the new file the mode and owner of the file it replaces.
bool AdoptAttributes(int fd, const std::string& path, mode_t new_file_mode) {
  struct stat old;
  if (stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return fchmod(fd, new_file_mode & 07777 & ~kNoSharedWrite) == 0;
  }
  // Only root may hand the file to another owner; without that right the
  // replacement stays the caller's, which is no reason to fail.
  if (old.st_uid != geteuid() || old.st_gid != getegid()) {
    [[maybe_unused]] int chowned = fchown(fd, old.st_uid, old.st_gid);
  }
  return fchmod(fd, old.st_mode & 07777 & ~kNoSharedWrite) == 0;
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool AtomicFile::Replace(const std::string& path, std::string_view content,
                         mode_t new_file_mode) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? "" : folder) + "." + name + ".XXXXXX";

  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  bool ok = AdoptAttributes(fd, path, new_file_mode) && WriteAll(fd, content) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = saved;
    SetLastErrorFromErrno(saved);
    return false;
  }
  SyncFolder(folder);
  return true;
}
