// FileUtils: the system drive, file system space and device kinds, and the
// well-known folders.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"
#include "platform/StorageDevice.h"

namespace {

// The root of the one file system tree, standing for the Windows drive.
constexpr const char* kSystemRoot = "/";

}  // namespace

std::string FileUtils::GetSystemDrive() { return kSystemRoot; }

bool FileUtils::IsSystemDrivePath(const std::string& path) {
  if (path.empty()) return false;
  const std::string drive = GetSystemDrive();
  return std::toupper(static_cast<unsigned char>(path[0])) ==
         std::toupper(static_cast<unsigned char>(drive[0]));
}

void FileUtils::GetAllDiskLetters(std::vector<std::string>& roots) { roots.push_back(kSystemRoot); }

bool FileUtils::CheckDiskIsFixed(const std::string& path) {
  std::optional<StorageDevice::Facts> device = StorageDevice::OfPath(path);
  return device && !device->removable && !device->usb;
}

int64_t FileUtils::GetDiskFreeBytes(const std::string& path, uint32_t& error) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) {
    error = SetLastErrorFromErrno(errno);
    return -1;
  }
  return static_cast<int64_t>(static_cast<uint64_t>(info.f_bfree) * info.f_frsize);
}

uint64_t FileUtils::GetVolFreeSpace(const std::string& path) {
  if (path.empty()) return 0;
  uint32_t error = ERROR_SUCCESS;
  const int64_t free_bytes = GetDiskFreeBytes(path, error);
  if (free_bytes == -1) {
    KLOG_ERROR("get disk free space failed: errCode=%d", static_cast<int>(error));
    return 0;
  }
  return static_cast<uint64_t>(free_bytes);
}

uint32_t FileUtils::GetDiskSpace(const std::string& path, uint64_t& available, uint64_t& total,
                                 uint64_t& free) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return SetLastErrorFromErrno(errno);
  available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  free = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  return ERROR_SUCCESS;
}

std::string FileUtils::GetCurrentDir() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string FileUtils::GetTempDir() {
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

std::string FileUtils::GetProgramDataDir() { return RuntimeFolders::StateDir(); }
