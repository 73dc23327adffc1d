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

// Gives the new file `mode` and `group`; a group the caller may not give is
// no reason to fail, the file then keeps the caller's group.
bool SetAttributes(int fd, mode_t mode, gid_t group) {
  if (group != AtomicFile::kDefaultGroup) {
    [[maybe_unused]] int chowned = fchown(fd, static_cast<uid_t>(-1), group);
  }
  return fchmod(fd, mode & 07777 & ~kNoSharedWrite) == 0;
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A synced temporary file beside `path` holding `content`, its attributes
// set by `prepare` before anything is written. The caller puts it in place
// and removes the name; on failure nothing is left behind and errno is set.
template <typename Prepare>
bool WriteTemp(const std::string& path, std::string_view content, Prepare prepare,
               std::string& temp, std::string& folder) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  temp = (slash == std::string::npos ? "" : folder) + "." + name + ".XXXXXX";

  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = prepare(fd) && WriteAll(fd, content) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = saved;
  }
  return ok;
}

bool Fail(int err) {
  errno = err;
  SetLastErrorFromErrno(err);
  return false;
}

template <typename Prepare>
bool ReplaceBy(const std::string& path, std::string_view content, Prepare prepare) {
  std::string temp;
  std::string folder;
  if (!WriteTemp(path, content, prepare, temp, folder)) return Fail(errno);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    return Fail(saved);
  }
  SyncFolder(folder);
  return true;
}

}  // namespace

bool AtomicFile::Replace(const std::string& path, std::string_view content,
                         mode_t new_file_mode) {
  return ReplaceBy(path, content,
                   [&](int fd) { return AdoptAttributes(fd, path, new_file_mode); });
}

bool AtomicFile::ReplaceWithMode(const std::string& path, std::string_view content, mode_t mode,
                                 gid_t group) {
  return ReplaceBy(path, content, [&](int fd) { return SetAttributes(fd, mode, group); });
}

bool AtomicFile::CreateNew(const std::string& path, std::string_view content, mode_t mode) {
  std::string temp;
  std::string folder;
  auto prepare = [&](int fd) { return SetAttributes(fd, mode, kDefaultGroup); };
  if (!WriteTemp(path, content, prepare, temp, folder)) return Fail(errno);
  // link() never replaces: of several creators exactly one succeeds.
  const int linked = link(temp.c_str(), path.c_str());
  const int saved = errno;
  unlink(temp.c_str());
  if (linked != 0) return Fail(saved);
  SyncFolder(folder);
  return true;
}
