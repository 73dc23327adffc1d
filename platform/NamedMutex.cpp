#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"

namespace {

constexpr char kGlobalPrefix[] = "Global\\";

// Read-only: a lock file that another account made is readable, and a lock
// on a read-only descriptor excludes all the same. An existing file is
// opened without O_CREAT: in the sticky global folder the kernel refuses
// O_CREAT on another account's file (fs.protected_regular), even to root.
int OpenLockFile(const std::string& path) {
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Another opener made it meanwhile: open that one.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

}  // namespace

uint32_t NamedMutex::Acquire(const std::string& name) {
  std::string file = name;
  const bool global = file.rfind(kGlobalPrefix, 0) == 0;
  if (global) file.erase(0, sizeof(kGlobalPrefix) - 1);
  if (file.empty() || file.find_first_of("/\\") != std::string::npos ||
      file.find("..") != std::string::npos || file.find('\0') != std::string::npos) {
    return ERROR_INVALID_NAME;
  }

  std::string dir = global ? RuntimeFolders::EnsureGlobalRunDir() : RuntimeFolders::EnsureRunDir();
  if (dir.empty()) return GetLastError();
  const std::string path = dir + "/" + file + ".lock";
  int fd = OpenLockFile(path);
  // A link planted in place of the lock file is refused, not followed.
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : WinErrorFromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!global && st.st_uid != geteuid())) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : WinErrorFromErrno(err);
  }
  fd_ = fd;
  return ERROR_SUCCESS;
}

void NamedMutex::Release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file drops the lock.
  close(fd_);
  fd_ = -1;
}
