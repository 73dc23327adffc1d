// FileUtils: existence tests, folder and file creation, mode texts and the
// operations that do nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace {

constexpr uint32_t kErrorBadNetPath = 53;
constexpr size_t kMaxDirPathLength = 256;
constexpr mode_t kNoSharedWrite = S_IWGRP | S_IWOTH;
// What a new folder or file has until its mode text is applied.
constexpr mode_t kInitialDirMode = 0750;
constexpr mode_t kInitialFileMode = 0600;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Creates one missing folder: 0, or 1 when it could not be made.
int CreateDirLevel(const std::string& prefix, const std::string& mode) {
  if (mkdir(prefix.c_str(), kInitialDirMode) != 0) {
    struct stat made;
    // Someone else made it in the meantime: the level exists all the same.
    if (errno != EEXIST || stat(prefix.c_str(), &made) != 0 || !S_ISDIR(made.st_mode)) {
      SetLastErrorFromErrno(errno);
      return 1;
    }
    return 0;
  }
  FileUtils::ChangeUnixFileMode(prefix, mode.empty() ? "750" : mode);
  return 0;
}

}  // namespace

bool FileUtils::CheckPathExists(const std::string& path, uint32_t& error) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) return true;
  const uint32_t code = SetLastErrorFromErrno(errno);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == kErrorBadNetPath) {
    error = code;
    return false;
  }
  return true;
}

bool FileUtils::CheckPathExists(const std::string& path) {
  uint32_t error = 0;
  return CheckPathExists(path, error);
}

int FileUtils::CreateDir(const std::string& path, const std::string& mode) {
  std::string target = path;
  if (!target.empty() && !IsSeparator(target.back())) target += GetPathSeparator();
  if (target.empty() || target.size() > kMaxDirPathLength) return -1;

  for (size_t p = 0; p < target.size(); ++p) {
    if (!IsSeparator(target[p])) continue;
    const std::string prefix = target.substr(0, p + 1);
    if (access(prefix.c_str(), F_OK) == 0) continue;
    const int ret = CreateDirLevel(prefix, mode);
    if (ret != 0) {
      KLOG_WARN("Create dir %s failed ret: %ld.", prefix.c_str(), static_cast<long>(ret));
      return ret;
    }
  }
  return 0;
}

bool FileUtils::CreateNewDirectory(const std::string& path, bool /*unused*/,
                                   const std::string& mode) {
  if (CheckPathExists(path)) return true;
  if (CreateDir(path, mode) != 0) {
    KLOG_WARN("Create directory failed, directory: %s", path.c_str());
    return false;
  }
  KLOG_INFO("Create directory success, directory: %s", path.c_str());
  return true;
}

bool FileUtils::CreateNewFile(const std::string& path, const std::string& mode) {
  if (CheckPathExists(path)) return true;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kInitialFileMode);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    KLOG_WARN("Create file failed, file: %s", path.c_str());
    return false;
  }
  close(fd);
  KLOG_INFO("Create file success, file: %s", path.c_str());
  ChangeUnixFileMode(path, mode.empty() ? "640" : mode);
  return true;
}

bool FileUtils::ChangeUnixFileMode(const std::string& path, const std::string& mode) {
  // Opened without following a link, so that the change reaches this file
  // and no other; a folder or a file the caller may only write opens too.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    SetLastErrorFromErrno(err);
    KLOG_WARN("ChangeUnixFileMode chmod %s failed: %s, file: %s", mode.c_str(),
              ErrnoText(err).c_str(), path.c_str());
    return false;
  }
  const bool changed = ChangeUnixFileMode(fd, path, mode);
  close(fd);
  return changed;
}

bool FileUtils::ChangeUnixFileMode(int fd, const std::string& path, const std::string& mode) {
  if (mode.empty() || mode.size() > 4 ||
      mode.find_first_not_of("01234567") != std::string::npos) {
    KLOG_WARN("ChangeUnixFileMode invalid mode: %s, file: %s", mode.c_str(), path.c_str());
    return false;
  }
  const mode_t bits = static_cast<mode_t>(std::stoul(mode, nullptr, 8)) & ~kNoSharedWrite;
  if (fchmod(fd, bits) != 0) {
    const int err = errno;
    SetLastErrorFromErrno(err);
    KLOG_WARN("ChangeUnixFileMode chmod %s failed: %s, file: %s", mode.c_str(),
              ErrnoText(err).c_str(),
              path.c_str());
    return false;
  }
  return true;
}

bool FileUtils::NoOpTrue() { return true; }

void FileUtils::NoOpA() {}

void FileUtils::NoOpB() {}

bool FileUtils::GetFileInfosByFd() { return false; }
