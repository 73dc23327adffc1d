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
constexpr char kGlobalFolder[] = "locks";

std::string ReadNote(int fd) {
  char buffer[4096];
  const ssize_t n = pread(fd, buffer, sizeof(buffer), 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

uint32_t NamedMutex::Acquire(const std::string& name) {
  holder_note_.clear();
  std::string file = name;
  const bool global = file.rfind(kGlobalPrefix, 0) == 0;
  if (global) file.erase(0, sizeof(kGlobalPrefix) - 1);
  if (file.empty() || file.find_first_of("/\\") != std::string::npos ||
      file.find("..") != std::string::npos || file.find('\0') != std::string::npos) {
    return ERROR_INVALID_NAME;
  }

  std::string dir = RuntimeFolders::EnsureRunDir();
  if (dir.empty()) return GetLastError();
  if (global) {
    dir += "/";
    dir += kGlobalFolder;
    if (!RuntimeFolders::EnsureOwnFolder(dir, 0700)) return GetLastError();
  }
  const std::string path = dir + "/" + file + ".lock";
  // O_NONBLOCK: a FIFO planted in place of the lock file must not hold the
  // opener in open(); a link is refused, not followed.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : WinErrorFromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != 0 && st.st_uid != geteuid())) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) holder_note_ = ReadNote(fd);
    close(fd);
    return err == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : WinErrorFromErrno(err);
  }
  // A file left by an older holder may be open to others: no longer.
  if ((st.st_mode & 07777) != 0600) fchmod(fd, 0600);
  fd_ = fd;
  return ERROR_SUCCESS;
}

bool NamedMutex::WriteHolderNote(const std::string& note) {
  if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
  return pwrite(fd_, note.data(), note.size(), 0) == static_cast<ssize_t>(note.size());
}

void NamedMutex::Release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file drops the lock.
  close(fd_);
  fd_ = -1;
}
