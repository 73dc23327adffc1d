// The base facts record and the processor and memory facts it holds.
#include "sys_collector/HostSystemInfoCollector.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/NativeSystemInfo.h"
#include "platform/OsVersion.h"
#include "platform/RuntimeFolders.h"

namespace {

constexpr char kEnvironmentKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr char kComputerNameKey[] =
    "System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName";
constexpr char kPrintersKey[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\";
constexpr char kCentralProcessorKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// MemTotal of /proc/meminfo in bytes; 0 when it cannot be read.
uint64_t TotalMemoryBytes() {
  std::ifstream in(RuntimeFolders::SystemRoot() + "/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    std::istringstream fields(line.substr(9));
    uint64_t kib = 0;
    std::string unit;
    if (!(fields >> kib >> unit) || unit != "kB") return 0;
    return kib * 1024;
  }
  return 0;
}

}  // namespace

SystemBaseInfo HostSystemInfoCollector::GetSystemBaseInfo() {
  SystemBaseInfo info;
  uint32_t major = 0, minor = 0, build = 0;
  GetNtVersionNumbers(major, minor, build);
  KLOG_INFO("[HostSystemInfoCollector] version, major=%d, minor=%d, build=%d", major, minor, build);
  // The distribution stands where Windows names itself, its version where
  // the NT version goes and the kernel release where the build goes.
  const std::optional<OsVersion> os = OsVersion::Read(RuntimeFolders::SystemRoot());
  std::string build_text;
  if (os) {
    info.vendorProductName = os->vendor + "|" + os->name + "|" + os->name +
                             (os->version.empty() ? "" : " " + os->version);
    info.systemVersion = os->version;
    build_text = os->kernel_release;
  } else {
    info.vendorProductName = "Microsoft|Windows|" + GetSystemNameByVersion(major, minor, build);
    info.systemVersion =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
  }
  info.platform = "linux";

  uint32_t ubr = 0;
  if (machine_reg_utils_.ReadDword(StringOperation::Utf8ToWString(WindowsNtCurrentVersionKey),
                                   u"UBR", ubr) == 0) {
    build_text = std::to_string(ubr);
  }
  info.fullVersion = build_text.empty() ? info.systemVersion : info.systemVersion + "." + build_text;
  info.releaseVersion = GetSystemReleaseVersion();
  info.systemName = GetSystemNameByDLL();
  if (info.systemName.empty()) {
    QueryLocalMachineValue(WindowsNtCurrentVersionKey, "ProductName", info.systemName);
  }
  info.systemKind = GetSystemKind(info.systemName);
  QueryLocalMachineValue(kEnvironmentKey, "PROCESSOR_ARCHITECTURE", info.processorArchitecture);
  QueryLocalMachineValue(kComputerNameKey, "ComputerName", info.computerName);
  info.processorBits = GetProcessorBits();
  QueryLocalMachineValue(kEnvironmentKey, "NUMBER_OF_PROCESSORS", info.processorCount);
  info.memorySize = GetMemorySize() + " GB";
  info.systemBits = GetSystemBits();
  if (!print_queue_name_.empty()) {
    QueryLocalMachineValue(kPrintersKey + print_queue_name_ + "\\DsSpooler", "serverName",
                           info.printServerName);
  }
  QueryLocalMachineValue(kCentralProcessorKey, "ProcessorNameString", info.processorName);
  info.extra1 = "0";
  info.extra2 = "0";
  info.extra3.clear();
  info.extra6.clear();
  return info;
}

std::string HostSystemInfoCollector::GetProcessorBits() {
  std::string identifier;
  QueryLocalMachineValue(kEnvironmentKey, "PROCESSOR_IDENTIFIER", identifier);
  const size_t blank = identifier.find(' ');
  if (blank == std::string::npos) return std::string();
  const std::string word = identifier.substr(0, blank);
  return word.size() >= 2 && word.compare(word.size() - 2, 2, "64") == 0 ? "64" : "32";
}

std::string HostSystemInfoCollector::GetSystemBits() {
  SYSTEM_INFO info;
  SafeGetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_IA64:
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "64";
    default:
      return "32";
  }
}

void HostSystemInfoCollector::SafeGetNativeSystemInfo(SYSTEM_INFO* info) {
  if (info != nullptr) NativeSystemInfo::Get(info);
}

std::string HostSystemInfoCollector::GetMemorySize() {
  const uint64_t total = TotalMemoryBytes();
  if (total == 0) return std::string();
  uint64_t gib = total >> 30;
  // Tenths of the rest, from its whole mebibytes, as single precision does.
  const uint64_t rest = total & ((uint64_t{1} << 30) - 1);
  const float fraction = rest == 0 ? 0.0f : static_cast<float>(rest >> 20) * (1.0f / 1024.0f);
  long tenths = std::lround(static_cast<double>(fraction) * 10.0);
  if (tenths >= 10) {
    tenths = 0;
    ++gib;
  }
  return std::to_string(gib) + "." + std::to_string(tenths);
}
