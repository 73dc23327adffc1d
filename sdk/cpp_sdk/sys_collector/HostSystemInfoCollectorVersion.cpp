// The system's kind, names and version.
#include "sys_collector/HostSystemInfoCollector.h"

#include <optional>

#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/OsRelease.h"
#include "platform/OsVersion.h"
#include "platform/RuntimeFolders.h"

namespace {

// Build numbers as the kernel reports them carry flags in the upper bits.
constexpr uint32_t kBuildNumberBits = 0xFFFF;

}  // namespace

std::string HostSystemInfoCollector::GetSystemKind(const std::string& system_name) {
  const std::string lower = StringOperation::ToLowerCopy(system_name);
  std::string kind;
  if (lower.find("windows") != std::string::npos) {
    kind = lower.find("windows server") != std::string::npos ? OsWindowsServer : OsWindowsPc;
  } else {
    kind = lower.find("server") != std::string::npos ? OsLinuxServer : OsLinuxPc;
  }
  KLOG_INFO("HostSystemInfoCollector::GetSystemKind %s(%s)", system_name.c_str(), kind.c_str());
  return kind;
}

std::string HostSystemInfoCollector::GetSystemNameByDLL() {
  std::optional<OsRelease> release = OsRelease::Read(RuntimeFolders::SystemRoot());
  if (!release) {
    KLOG_ERROR("Load winbrand.dll failed, error code=%lu",
               static_cast<unsigned long>(GetLastError()));
    return std::string();
  }
  return release->PrettyName();
}

// The distribution's version (12.0 for Debian 12); the kernel release has
// no build number.
bool HostSystemInfoCollector::GetNtVersionNumbers(uint32_t& major, uint32_t& minor,
                                                  uint32_t& build) {
  const std::optional<OsVersion> os = OsVersion::Read(RuntimeFolders::SystemRoot());
  if (!os) return false;
  major = os->major;
  minor = os->minor;
  build = 0;
  return true;
}

std::string HostSystemInfoCollector::GetSystemNameByVersion(uint32_t major, uint32_t minor,
                                                            uint32_t build) {
  build &= kBuildNumberBits;
  return IsWindowsServer() ? GetServerSystemName(major, minor, build)
                           : GetClientSystemName(major, minor, build);
}

std::string HostSystemInfoCollector::GetClientSystemName(uint32_t major, uint32_t minor,
                                                         uint32_t build) {
  if (major == 6 && minor == 1) return "Windows 7";
  if (major == 6 && minor == 2) return "Windows 8";
  if (major == 6 && minor == 3) return "Windows 8.1";
  if (major == 10 && minor == 0 && build >= 22000) return "Windows 11";
  if (major == 10 && minor == 0 && build >= 10240) return "Windows 10";
  return "Unsupported Windows Client";
}

std::string HostSystemInfoCollector::GetServerSystemName(uint32_t major, uint32_t minor,
                                                         uint32_t build) {
  if (major == 6 && minor == 2) return "Windows Server 2012";
  if (major == 6 && minor == 3) return "Windows Server 2012 R2";
  if (major == 10 && minor == 0) {
    switch (build) {
      case 14393:
        return "Windows Server 2016";
      case 17763:
        return "Windows Server 2019";
      case 20348:
        return "Windows Server 2022";
      case 26100:
        return "Windows Server 2025";
    }
  }
  return "Unsupported Windows Server";
}

std::string HostSystemInfoCollector::GetSystemVersionName() {
  uint32_t major = 0, minor = 0, build = 0;
  GetNtVersionNumbers(major, minor, build);
  return GetSystemNameByVersion(major, minor, build);
}

std::string HostSystemInfoCollector::GetSystemReleaseVersion() {
  std::string release;
  for (const char* name : {"DisplayVersion", "ReleaseId"}) {
    QueryLocalMachineValue(WindowsNtCurrentVersionKey, name, release);
    if (!release.empty()) return release;
  }
  QueryLocalMachineValue(WindowsNtCurrentVersionKey, "CSDVersion", release);
  return StringOperation::ReplaceAll(release, "Service Pack ", "sp");
}

// Windows 7 is 6.1, and this platform has no NT version.
bool HostSystemInfoCollector::IsWindows7() { return false; }

// The product type here is always that of a workstation.
bool HostSystemInfoCollector::IsWindowsServer() { return false; }
