// Hardware facts and installed updates through the WMI stand-in.
//
// Each operation opens its own connection and closes it again when it
// returns: the stand-in over the fact root, held in a WmiConnection. The
// COM set-up that Windows needs around it has no counterpart here. A
// connection or query step that fails logs one warning with the HRESULT
// and has already closed the connection.
#include "sys_collector/HostSystemInfoCollector.h"

#include <optional>
#include <regex>
#include <vector>

#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/WmiFacts.h"

namespace {

constexpr char kHarddisk[] = "Harddisk";
constexpr char kPhysicalDrive[] = "PHYSICALDRIVE";

using WmiConnection = std::optional<WmiFacts>;

// The HRESULT that carries a Windows error code.
unsigned HresultFromWin32(uint32_t code) {
  return code == 0 ? 0u : (0x80070000u | (code & 0xFFFFu));
}

// The text behind the first `marker`, or empty without one.
std::string After(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

bool InitWmiConnection(WmiConnection& services) {
  WmiFacts facts;
  if (!facts.Connect()) {
    KLOG_WARN("Could not connect. Error code = (0x%08x)", HresultFromWin32(GetLastError()));
    return false;
  }
  services.emplace(std::move(facts));
  return true;
}

bool QueryProcessorIdFromWmi(WmiConnection& services, std::string& processor_id) {
  std::optional<std::string> id = WmiFacts::ProcessorId();
  if (!id) {
    KLOG_WARN("Query for processor ID failed. Error code = (0x%08x)",
              HresultFromWin32(ERROR_NOT_SUPPORTED));
    services.reset();
    return false;
  }
  processor_id = std::move(*id);
  return true;
}

bool QueryDiskSerialNumberFromWmi(WmiConnection& services,
                                  std::vector<WmiFacts::DiskDrive>& drives) {
  std::optional<std::vector<WmiFacts::DiskDrive>> found = services->DiskDrives();
  if (!found) {
    KLOG_WARN("Query for disk serial number failed. Error code = (0x%08x)",
              HresultFromWin32(GetLastError()));
    services.reset();
    return false;
  }
  drives = std::move(*found);
  return true;
}

bool QueryOperatingSystemNameFromWmi(WmiConnection& services, std::string& name) {
  std::optional<std::string> found = services->OperatingSystemName();
  if (!found) {
    KLOG_WARN("Query for operating system name failed. Error code = (0x%08x)",
              HresultFromWin32(GetLastError()));
    services.reset();
    return false;
  }
  name = std::move(*found);
  return true;
}

bool QueryHotFixIDFromWmi(WmiConnection& services, std::vector<WmiFacts::QuickFix>& fixes) {
  std::optional<std::vector<WmiFacts::QuickFix>> found = services->QuickFixEngineering();
  if (!found) {
    KLOG_WARN("QueryHotFixIDFromWmi. Error code = (0x%08x)", HresultFromWin32(GetLastError()));
    services.reset();
    return false;
  }
  fixes = std::move(*found);
  return true;
}

}  // namespace

std::string HostSystemInfoCollector::GetProcessorId() {
  WmiConnection services;
  std::string id;
  if (!InitWmiConnection(services) || !QueryProcessorIdFromWmi(services, id)) return std::string();
  return id;
}

std::string HostSystemInfoCollector::GetSystemDiskDeviceID() {
  WmiConnection services;
  std::string name;
  if (!InitWmiConnection(services) || !QueryOperatingSystemNameFromWmi(services, name)) {
    return std::string();
  }
  return After(name, kHarddisk);
}

std::string HostSystemInfoCollector::GetDiskSerialNumber(const std::string& disk_number) {
  WmiConnection services;
  std::vector<WmiFacts::DiskDrive> drives;
  if (!InitWmiConnection(services) || !QueryDiskSerialNumberFromWmi(services, drives)) {
    return std::string();
  }
  for (const WmiFacts::DiskDrive& drive : drives) {
    if (!disk_number.empty() && disk_number != After(drive.device_id, kPhysicalDrive)) continue;
    if (drive.serial_number) return *drive.serial_number;
  }
  return std::string();
}

std::set<std::string> HostSystemInfoCollector::GetHotFixList() {
  std::set<std::string> ids;
  WmiConnection services;
  std::vector<WmiFacts::QuickFix> fixes;
  if (!InitWmiConnection(services) || !QueryHotFixIDFromWmi(services, fixes)) return ids;
  static const std::regex kKbNumber("KB\\d+", std::regex::ECMAScript);
  for (const WmiFacts::QuickFix& fix : fixes) {
    if (!fix.hot_fix_id || fix.hot_fix_id->type != WmiFacts::Variant::Type::kText) continue;
    std::smatch match;
    if (std::regex_search(fix.hot_fix_id->text, match, kKbNumber)) ids.insert(match.str());
  }
  return ids;
}
