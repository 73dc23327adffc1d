// FileUtils: stat records, sizes, times and the first bytes of a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "base/StringOperation.h"
#include "file/FileAccessInfo.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/FileTime.h"
#include "platform/LastError.h"
#include "platform/ScopedFd.h"

namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;  // of a file time

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

struct timespec ToTimespec(const struct statx_timestamp& t) {
  struct timespec out;
  out.tv_sec = t.tv_sec;
  out.tv_nsec = t.tv_nsec;
  return out;
}

// The creation time where the file system records one, else the time of
// the last status change.
struct timespec CreationTime(const struct statx& x) {
  return ToTimespec((x.stx_mask & STATX_BTIME) != 0 ? x.stx_btime : x.stx_ctime);
}

// statx of `path` relative to `dir_fd` into a stat record whose st_ctim is
// the creation time. 0, or the errno value.
int StatWithCreation(int dir_fd, const char* path, int flags, struct stat& out) {
  struct statx x;
  if (statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &x) != 0) return errno;
  std::memset(&out, 0, sizeof(out));
  out.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  out.st_ino = x.stx_ino;
  out.st_mode = x.stx_mode;
  out.st_nlink = x.stx_nlink;
  out.st_uid = x.stx_uid;
  out.st_gid = x.stx_gid;
  out.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  out.st_size = static_cast<off_t>(x.stx_size);
  out.st_blksize = x.stx_blksize;
  out.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
  out.st_atim = ToTimespec(x.stx_atime);
  out.st_mtim = ToTimespec(x.stx_mtime);
  out.st_ctim = CreationTime(x);
  return 0;
}

int StatPath(const std::string& path, struct stat& out) {
  return StatWithCreation(AT_FDCWD, path.c_str(), 0, out);
}

// The stat record's size and its times as decimal millisecond texts.
void TimesOf(const struct stat& info, uint64_t& size, std::string& created,
             std::string& modified, std::string& modified_again) {
  size = static_cast<uint64_t>(info.st_size);
  created = std::to_string(static_cast<int64_t>(info.st_ctim.tv_sec) * 1000);
  modified = std::to_string(static_cast<int64_t>(info.st_mtim.tv_sec) * 1000);
  modified_again = modified;
}

}  // namespace

bool FileUtils::GetFileInfos(const std::string& path, struct stat& info) {
  if (path.empty() || !CheckPathExists(path)) return false;
  const int err = StatPath(path, info);
  if (err != 0) {
    SetLastErrorFromErrno(err);
    KLOG_WARN("_wstat64 get %s info failed, error: %s", path.c_str(), ErrnoText(err).c_str());
    return false;
  }
  return true;
}

bool FileUtils::GetFileInfosByLstat(const std::string& path, struct stat& info) {
  return FileUtils::GetFileInfos(path, info);
}

std::string FileUtils::GetFileContent(const std::string& path, size_t limit,
                                      std::ios_base::openmode flags) {
  struct stat info;
  if (!GetFileInfos(path, info)) return std::string();
  size_t count = static_cast<size_t>(info.st_size);
  if (limit != 0 && limit < count) count = limit;
  std::string content;
  try {
    content.resize(count);
  } catch (const std::bad_alloc&) {
    return std::string();
  } catch (const std::length_error&) {
    return std::string();
  }
  std::ifstream in(path, flags | std::ios::in);
  if (!in.is_open()) return std::string();
  in.read(content.data(), static_cast<std::streamsize>(count));
  if (in.bad()) return std::string();
  content.resize(static_cast<size_t>(in.gcount()));
  return content;
}

uint64_t FileUtils::GetFileSize(const std::string& path) {
  struct stat info;
  return GetFileInfos(path, info) ? static_cast<uint64_t>(info.st_size) : 0;
}

uint64_t FileUtils::ForceGetFileSize(const std::string& path) {
  if (path.empty() || !CheckPathExists(path)) return 0;
  struct stat info;
  int err = StatPath(path, info);
  if (err == 0) return static_cast<uint64_t>(info.st_size);
  const uint32_t code = SetLastErrorFromErrno(err);
  KLOG_WARN("_wstat64 first get %s info failed, error: %lu, try to grant system access with "
            "ownership",
            path.c_str(), AsUlong(code));
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
      code != ERROR_ACCESS_DENIED) {
    return 0;
  }
  if (!GrantSystemAccessWithOwnership(StringOperation::Utf8ToWString(path))) return 0;
  err = StatPath(path, info);
  if (err != 0) {
    KLOG_WARN("_wstat64 retry get %s info failed, error: %lu", path.c_str(),
              AsUlong(SetLastErrorFromErrno(err)));
    return 0;
  }
  return static_cast<uint64_t>(info.st_size);
}

int64_t FileUtils::GetFileModifyTime(const std::string& path) {
  struct stat info;
  return GetFileInfos(path, info) ? static_cast<int64_t>(info.st_mtim.tv_sec) : 0;
}

int64_t FileUtils::GetFileCreateTime(const std::string& path,
                                     const std::shared_ptr<FileAccessInfo>& info) {
  if (info) return static_cast<int64_t>(info->stat.st_ctim.tv_sec);
  struct stat own;
  return GetFileInfos(path, own) ? static_cast<int64_t>(own.st_ctim.tv_sec) : 0;
}

int64_t FileUtils::GetFilePreciseCreationTime(const std::string& path,
                                              const std::shared_ptr<FileAccessInfo>& /*info*/) {
  if (path.empty() || !CheckPathExists(path)) return 0;
  // Opened as Windows opens it for reading attributes: a folder is refused.
  ScopedFd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat info;
  uint32_t code = ERROR_SUCCESS;
  if (!fd.valid()) {
    code = SetLastErrorFromErrno(errno);
  } else if (fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    code = ERROR_ACCESS_DENIED;
    SetLastError(code);
  }
  if (code != ERROR_SUCCESS) {
    KLOG_ERROR("CreateFileW failed(%lu): %s", AsUlong(code), path.c_str());
    return 0;
  }
  const int err = StatWithCreation(fd.get(), "", AT_EMPTY_PATH, info);
  if (err != 0) {
    KLOG_ERROR("GetFileTime failed(%lu): %s", AsUlong(SetLastErrorFromErrno(err)), path.c_str());
    return 0;
  }
  const uint64_t file_time = kFileTimeUnixEpoch +
                             static_cast<uint64_t>(info.st_ctim.tv_sec) * kUnitsPerSecond +
                             static_cast<uint64_t>(info.st_ctim.tv_nsec) / 100;
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(file_time)));
}

bool FileUtils::GetFileTimesFromInfo(const std::shared_ptr<FileAccessInfo>& info, uint64_t& size,
                                     std::string& created, std::string& modified,
                                     std::string& modified_again) {
  if (!info) return false;
  TimesOf(info->stat, size, created, modified, modified_again);
  return true;
}

bool FileUtils::GetFileTimes(const std::string& path, uint64_t& size, std::string& created,
                             std::string& modified, std::string& modified_again) {
  struct stat info;
  if (!GetFileInfos(path, info)) return false;
  TimesOf(info, size, created, modified, modified_again);
  return true;
}

bool FileUtils::IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileUtils::IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
