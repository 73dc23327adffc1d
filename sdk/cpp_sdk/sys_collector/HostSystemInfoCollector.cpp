#include "sys_collector/HostSystemInfoCollector.h"

#include <optional>
#include <vector>

#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/WmiFacts.h"

namespace {

constexpr char kHarddisk[] = "Harddisk";
constexpr char kPhysicalDrive[] = "PHYSICALDRIVE";

// The HRESULT that carries a Windows error code.
unsigned HresultFromWin32(uint32_t code) {
  return code == 0 ? 0u : (0x80070000u | (code & 0xFFFFu));
}

// The text behind the first `marker`, or empty without one.
std::string After(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

}  // namespace

HostSystemInfoCollector::HostSystemInfoCollector()
    : owned_registry_utils_(std::make_unique<korva::sdk::RegistryUtils>()),
      machine_reg_utils_(HKEY_LOCAL_MACHINE),
      file_utils_(std::make_unique<FileUtils>()),
      shared_process_utils_(std::make_unique<SharedProcessUtils>(
          SharedProcessUtils{std::make_shared<ProcessUtils>(), StringOperation()})) {}

HostSystemInfoCollector::~HostSystemInfoCollector() = default;

bool HostSystemInfoCollector::IsWindows7() { return false; }

std::string HostSystemInfoCollector::GetProcessorId() {
  std::optional<std::string> id = WmiFacts::ProcessorId();
  if (!id) {
    KLOG_WARN("Query for processor ID failed. Error code = (0x%08x)",
              HresultFromWin32(ERROR_NOT_SUPPORTED));
    return std::string();
  }
  return *id;
}

std::string HostSystemInfoCollector::GetSystemDiskDeviceID() {
  std::optional<std::string> name = WmiFacts().OperatingSystemName();
  if (!name) {
    KLOG_WARN("Query for processor ID failed. Error code = (0x%08x)",
              HresultFromWin32(GetLastError()));
    return std::string();
  }
  return After(*name, kHarddisk);
}

std::string HostSystemInfoCollector::GetDiskSerialNumber(const std::string& disk_number) {
  std::optional<std::vector<WmiFacts::DiskDrive>> drives = WmiFacts().DiskDrives();
  if (!drives) {
    KLOG_WARN("Query for disk serial number failed. Error code = (0x%08x)",
              HresultFromWin32(GetLastError()));
    return std::string();
  }
  for (const WmiFacts::DiskDrive& drive : *drives) {
    if (!disk_number.empty() && disk_number != After(drive.device_id, kPhysicalDrive)) continue;
    if (drive.serial_number) return *drive.serial_number;
  }
  return std::string();
}
