#include "platform/StorageDevice.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"

namespace {

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

std::optional<StorageDevice::Facts> StorageDevice::OfPath(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  const std::string link = RuntimeFolders::SystemRoot() + "/sys/dev/block/" +
                           std::to_string(major(info.st_dev)) + ":" +
                           std::to_string(minor(info.st_dev));
  char resolved[4096];
  if (major(info.st_dev) == 0 || realpath(link.c_str(), resolved) == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return std::nullopt;
  }
  std::string device = resolved;
  // A partition's facts are its disk's: the folder above it.
  if (Exists(device + "/partition")) device = device.substr(0, device.rfind('/'));
  Facts facts;
  facts.removable = ReadFirstLine(device + "/removable") == "1";
  facts.usb = device.find("/usb") != std::string::npos;
  return facts;
}
