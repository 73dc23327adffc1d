// FileUtils: copying single files and folder trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <thread>
#include <vector>

#include "base/StringOperation.h"
#include "file/DirectoryReader.h"
#include "file/FileCopyAt.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/ScopedFd.h"

namespace {

constexpr int kCopyMissing = 3;
constexpr int kCopyLink = -16;
constexpr int kCopyRegularFile = -17;
constexpr int kCopySamePath = -18;
constexpr int kCopyIntoItself = -19;
constexpr int kCopyException = -21;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr mode_t kNoSharedWrite = S_IWGRP | S_IWOTH;

std::string ErrorText(int err) { return std::to_string(SetLastErrorFromErrno(err)); }

// Recreates the link `name` of `src_dir` inside `dst_dir`, replacing a file
// of that name: a link is copied as a link, never as what it points to.
int CopyLinkAt(int src_dir, int dst_dir, const std::string& name) {
  std::vector<char> target(PATH_MAX + 1);
  const ssize_t n = readlinkat(src_dir, name.c_str(), target.data(), target.size());
  if (n < 0) return errno;
  if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
  const std::string text(target.data(), static_cast<size_t>(n));
  if (unlinkat(dst_dir, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  return symlinkat(text.c_str(), dst_dir, name.c_str()) == 0 ? 0 : errno;
}

// Copies one entry of a listed folder; folders are the caller's business and
// entries that are neither files nor links (pipes, sockets, devices) are
// passed over.
int CopyEntryAt(int src_dir, int dst_dir, const DirectoryEntry& entry) {
  if (entry.is_link) return CopyLinkAt(src_dir, dst_dir, entry.name);
  if (!entry.is_regular) return 0;
  return CopyFileAt(src_dir, entry.name, dst_dir, entry.name, false);
}

// Copies the folder open in `src` into the folder `dst_name` of `dst_parent`,
// made when missing, and then its subfolders, the last found first. Returns
// 0 or the errno value of the first failure.
int CopyDirLevel(DirectoryReader& src, int dst_parent, const std::string& dst_name) {
  if (!src.ok()) return src.error();
  struct stat info;
  const mode_t mode = fstat(src.fd(), &info) == 0 ? (info.st_mode & 07777) : 0750;
  mkdirat(dst_parent, dst_name.c_str(), mode & ~kNoSharedWrite);
  ScopedFd dst(openat(dst_parent, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dst.get() < 0) return errno;

  std::vector<std::string> subdirs;
  DirectoryEntry entry;
  while (src.Next(entry)) {
    if (entry.is_directory) {
      // A link to a folder is neither entered nor copied.
      if (!entry.is_link) subdirs.push_back(entry.name);
      continue;
    }
    const int err = CopyEntryAt(src.fd(), dst.get(), entry);
    if (err != 0) return err;
  }
  for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) {
    DirectoryReader sub(src.fd(), *it);
    const int err = CopyDirLevel(sub, dst.get(), *it);
    if (err != 0) return err;
  }
  return 0;
}

}  // namespace

bool FileUtils::CopyTargetFile(const std::string& source, const std::string& target,
                               std::string& error, const std::string& /*mode*/) {
  if (source.empty() || target.empty()) {
    error = std::to_string(GetLastError());
    KLOG_ERROR(
        "[FileUtils::CopyTargetFile] failed, source path or destination path is empty, system "
        "error code: %s",
        error.c_str());
    return false;
  }
  const int err = CopyFileAt(AT_FDCWD, source, AT_FDCWD, target, true);
  if (err != 0) {
    error = ErrorText(err);
    KLOG_ERROR("[FileUtils::CopyTargetFile] failed, copy file fail, system error code: %s",
               error.c_str());
    return false;
  }
  return true;
}

bool FileUtils::CopyTargetFileWithRetry(const std::string& source, const std::string& target,
                                        int32_t attempts) {
  for (int32_t i = 1; i < attempts; ++i) {
    std::string error;
    if (CopyTargetFile(source, target, error, "640")) return true;
    KLOG_ERROR("Copy source file failed, error code:%s, source file: %s, target file: %s",
               error.c_str(), source.c_str(), target.c_str());
    std::this_thread::sleep_for(kRetryPause);
  }
  return false;
}

int FileUtils::CheckIfCopyDirToDirLegal(const std::string& source, const std::string& target) {
  uint32_t code = 0;
  if (!CheckPathExists(source, code) || !CheckPathExists(target, code)) return kCopyMissing;
  if (StringOperation::ToLower(source) == StringOperation::ToLower(target)) return kCopySamePath;
  struct stat src_info;
  struct stat dst_info;
  const bool src_known = lstat(source.c_str(), &src_info) == 0;
  const bool dst_known = lstat(target.c_str(), &dst_info) == 0;
  if ((src_known && S_ISREG(src_info.st_mode)) || (dst_known && S_ISREG(dst_info.st_mode))) {
    return kCopyRegularFile;
  }
  if ((src_known && S_ISLNK(src_info.st_mode)) || (dst_known && S_ISLNK(dst_info.st_mode))) {
    return kCopyLink;
  }
  return 0;
}

int FileUtils::CopyFilesInDirToOtherDir(const std::string& source, const std::string& target,
                                        const std::string& /*mode*/) {
  const int legal = CheckIfCopyDirToDirLegal(source, target);
  if (legal != 0) return legal;
  DirectoryReader src(source);
  ScopedFd dst(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src.ok() || dst.get() < 0) {
    return static_cast<int>(SetLastErrorFromErrno(src.ok() ? errno : src.error()));
  }
  DirectoryEntry entry;
  while (src.Next(entry)) {
    if (entry.is_directory) continue;
    const int err = CopyEntryAt(src.fd(), dst.get(), entry);
    if (err != 0) {
      const uint32_t code = SetLastErrorFromErrno(err);
      KLOG_ERROR("Copy file from %s to %s, err: %s",
                 (source + GetPathSeparator() + entry.name).c_str(),
                 (target + GetPathSeparator() + entry.name).c_str(), std::to_string(code).c_str());
      return static_cast<int>(code);
    }
  }
  return 0;
}

int FileUtils::CopyFilesInDirToOtherDirRecursive(const std::string& source,
                                                 const std::string& target,
                                                 const std::string& /*mode*/) {
  const int legal = CheckIfCopyDirToDirLegal(source, target);
  if (legal != 0) {
    KLOG_ERROR("CheckIfCopyDirToDirLegal failed ret=%d.", legal);
    return legal;
  }
  // A plain prefix test: a sibling whose name extends the source's counts.
  if (target.compare(0, source.size(), source) == 0) {
    KLOG_ERROR(
        "[FileUtils::CopyFilesInDirToOtherDir] copy files from parent path to child path is not "
        "allowed");
    return kCopyIntoItself;
  }
  try {
    DirectoryReader src(source);
    const int err = CopyDirLevel(src, AT_FDCWD, target);
    if (err == 0) return 0;
    const uint32_t code = SetLastErrorFromErrno(err);
    KLOG_ERROR(
        "[FileUtils::CopyFilesInDirToOtherDirRecursive] failed, src file: %s, dst file: %s, "
        "errorCode: %s",
        source.c_str(), target.c_str(), std::to_string(code).c_str());
    return static_cast<int>(code);
  } catch (...) {
    return kCopyException;
  }
}
