// Facts about the host: the system's kind, name, version and folders, the
// base facts record, the hardware facts that identify the machine, installed
// updates, the network adapters that are up, the installed applications, the
// commands of scheduled tasks, a user's recently used items and the
// executables that start on their own.
//
// Callers make a collector on their own stack for one piece of work; there
// is no shared instance, and nothing is kept between calls. Windows facts
// come from their stand-ins, read afresh on every call: hardware facts and
// updates from platform/WmiFacts.h, the registry values Windows keeps from
// the registry store (which answers them from Linux facts, see
// platform/SystemRegistryValues.h), adapters from getifaddrs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/StringOperation.h"
#include "common/ProcessUtils.h"
#include "common/RegUtils.h"
#include "common/RegistryUtils.h"
#include "file/FileUtils.h"
#include "platform/RegistryTypes.h"

class XmlReader;
struct ifaddrs;
struct sockaddr_in;
struct sockaddr_in6;
struct SYSTEM_INFO;

// One network adapter that is up. Entry i of a subnet list belongs to entry
// i of the address list of its family.
struct NetworkAdapterInfo {
  std::string adapterName;                 // the interface name
  std::string description;                 // its alias, else its name
  std::vector<std::string> ipv4Addresses;  // dotted
  std::vector<std::string> ipv6Addresses;  // standard text form, no zone
  std::vector<std::string> ipv4Subnets;    // "10.0.0.0/8"
  std::vector<std::string> ipv6Subnets;    // "fe80::/64"
  std::string macAddress;                  // "00-1A-2B-3C-4D-5E"; empty for none
  std::string friendlyName;                // the interface name
};

// One installed application, as its Uninstall entry describes it. A new
// record has "unknown" in its first three fields and the others empty.
struct InstalledAppInfo {
  std::string name = "unknown";         // DisplayName
  std::string version = "unknown";      // DisplayVersion
  std::string installDate = "unknown";  // InstallDate
  std::string publisher;                // Publisher
  std::string executablePath;           // Internet Explorer's only
  std::string installLocation;          // InstallLocation
  std::string uninstallString;          // UninstallString
  std::string extra;                    // never filled here
};

// A place to look for Uninstall entries: a root key and the path of a key
// below it, ending with "\".
struct InstalledAppRegistryKey {
  HKEY rootKey = nullptr;
  std::u16string subKey;
};

// The base facts about the system (GetSystemBaseInfo). A new record has
// every field empty.
struct SystemBaseInfo {
  std::string computerName;
  std::string printServerName;
  std::string systemName;
  std::string systemVersion;
  std::string releaseVersion;
  std::string systemKind;
  std::string platform;
  std::string systemBits;
  std::string processorName;
  std::string processorArchitecture;
  std::string processorBits;
  std::string processorCount;
  std::string memorySize;
  std::string vendorProductName;
  std::string extra1;
  std::string extra2;
  std::string extra3;
  std::string extra4;
  std::string extra5;
  std::string extra6;
  std::string fullVersion;
  std::string extra7;
};

class HostSystemInfoCollector {
 public:
  // Only makes the member objects: no system call, nothing opened, nothing
  // logged.
  HostSystemInfoCollector();
  ~HostSystemInfoCollector();
  HostSystemInfoCollector(const HostSystemInfoCollector&) = delete;
  HostSystemInfoCollector& operator=(const HostSystemInfoCollector&) = delete;

  // The adapters that are up (IFF_UP and IFF_RUNNING), all of them for an
  // empty name, else the one of that exact name; keyed by name. Empty, after
  // the error line "Failed to GetAdaptersAddresses", when the adapters
  // cannot be listed.
  virtual std::unordered_map<std::string, NetworkAdapterInfo> GetNetworkInfo(
      const std::string& adapter_name);
  // Saves HKEY_LOCAL_MACHINE\<sub> and everything below it to `file`,
  // replacing it (RegistryUtils::ExportKey).
  virtual bool SaveLocalMachineKey(const std::string& sub, const std::string& file);
  // "Windows Server" or "Windows PC" for a name that contains "windows"
  // (any letter case), by whether it contains "windows server"; otherwise
  // "Linux Server" when it contains "server", else "Linux PC". Logged at
  // info level.
  virtual std::string GetSystemKind(const std::string& system_name);
  // The text of HKEY_LOCAL_MACHINE\<sub> <name> (RegUtils::ReadString);
  // `value` is set in every case, empty on failure. Returns the registry's
  // status code: 0, 2 for a missing key or value, 234 for data longer than
  // 8192 bytes, ...
  virtual int32_t QueryLocalMachineValue(const std::string& sub, const std::string& name,
                                         std::string& value);

  // The base facts, each from the operation or registry value its field
  // names; a fact that cannot be read leaves its field empty.
  SystemBaseInfo GetSystemBaseInfo();

  // The system's long name: PRETTY_NAME of os-release under the system
  // root. Empty, with an error line, when there is no os-release file.
  std::string GetSystemNameByDLL();
  // The distribution's version from os-release (VERSION_ID "12" gives 12, 0)
  // with build 0; false, outputs untouched, when os-release cannot be read.
  bool GetNtVersionNumbers(uint32_t& major, uint32_t& minor, uint32_t& build);
  // The marketing name of an NT version, from the client or the server
  // table by the product type (always the client's here). Only the low 16
  // bits of `build` count: the upper ones carry flags.
  std::string GetSystemNameByVersion(uint32_t major, uint32_t minor, uint32_t build);
  std::string GetClientSystemName(uint32_t major, uint32_t minor, uint32_t build);
  std::string GetServerSystemName(uint32_t major, uint32_t minor, uint32_t build);
  std::string GetSystemVersionName();
  // DisplayVersion, else ReleaseId, else CSDVersion with "Service Pack "
  // shortened to "sp"; empty when none is set.
  std::string GetSystemReleaseVersion();
  // From the first word of PROCESSOR_IDENTIFIER: "64" when it ends in "64",
  // else "32"; empty for an empty value or one without a blank.
  std::string GetProcessorBits();
  // "64" on a 64-bit architecture (AMD64, IA64, ARM64), else "32".
  std::string GetSystemBits();
  // Fills `info` (nothing for null) from platform/NativeSystemInfo.h.
  void SafeGetNativeSystemInfo(SYSTEM_INFO* info);
  // MemTotal of /proc/meminfo under the system root, in gibibytes with one
  // decimal ("15.9"); empty when it cannot be read.
  std::string GetMemorySize();
  // Never true here.
  bool IsWindows7();
  bool IsWindowsServer();

  // Appends the system folders of WindowsFolders (`system`, then
  // `system32`) to `dirs`.
  void GetSystemDir(std::vector<std::string>& dirs);
  // Appends the user's temporary folder (home folder and WindowsFolders'
  // `temp`) when it exists; otherwise logs it and appends nothing.
  void GetTempDir(const std::string& user_name, std::vector<std::string>& dirs);
  // Every ":" as "-", upper case: "aa:bb" gives "AA-BB".
  std::string ToDashedUpperCase(const std::string& text);

  // Installed applications, from the registry.

  // Appends IIS and Internet Explorer when they are installed, then every
  // visible entry of the Uninstall keys (GetInstalledAppRegistrySubKey) in
  // their order; an application registered in several places is listed
  // once per place. A place that cannot be opened is logged and passed over,
  // an entry without a display name passed over silently.
  void GetInstalledAppList(std::vector<InstalledAppInfo>& apps);
  // Appends the Uninstall key of HKEY_LOCAL_MACHINE, its WOW6432Node twin
  // and the Uninstall key of every hive under HKEY_USERS.
  void GetInstalledAppRegistrySubKey(std::vector<InstalledAppRegistryKey>& keys);
  // Appends IIS when its product string is set; "%windir%" in its location
  // becomes GetWindowsDirLower.
  void GetIisAppInfo(std::vector<InstalledAppInfo>& apps);
  // Appends Internet Explorer when its App Paths entry names a file that
  // exists.
  void GetInternetExplorerAppInfo(std::vector<InstalledAppInfo>& apps);
  // True for an entry to leave out: a system component, or an update that
  // names its parent.
  bool IsHiddenInstalledApp(HKEY root, const std::string& path);
  // The Windows folder of WindowsFolders in lower case; empty when it is
  // empty or 260 characters or longer.
  static std::string GetWindowsDirLower();

  // Executables that start on their own: each operation appends the sorted
  // paths it found, each once (UserScanContext::ExtractExePaths for
  // `user_name`); what cannot be read contributes nothing.

  // Of the services whose binary path holds ".exe" and is longer than 3
  // characters.
  void GetServiceExePaths(const std::string& user_name, std::vector<std::string>& paths);
  // Of the scheduled tasks (GetWinTaskProcesses).
  void GetTaskExePaths(const std::string& user_name, std::vector<std::string>& paths);
  // Of the values of the Run and RunOnce keys of the machine and of the
  // current session's user.
  void GetAutoRunExePaths(const std::string& user_name, std::vector<std::string>& paths);
  // The binary path of every installed service, each once.
  std::set<std::string> GetServiceBinaryPaths();

  // The command of the first program action of each task definition below
  // the task folder (WindowsFolders' `tasks`), one per task that has one, in
  // the order the files are found. Definitions are UTF-16 XML; files that
  // cannot be read, are empty or do not parse are passed over silently.
  std::vector<std::string> GetWinTaskProcesses();
  // The full paths of all files below the task folder, subfolders included;
  // empty when the folder does not exist.
  std::vector<std::string> GetWinTaskFiles();
  // The text of "Command" of the first "/Task/Actions/Exec" that has one, as
  // the reader stores it (entities undecoded, blanks kept); empty when none
  // has.
  std::string GetTaskCommand(const XmlReader& reader);
  // Appends the user's folder of recently used items (home folder and
  // WindowsFolders' `recent`) when it exists; otherwise logs the path and
  // appends nothing.
  void GetRecentUsed(const std::string& user_name, std::vector<std::string>& dirs);

  // The identifier of the first processor: 16 upper-case hexadecimal digits
  // (see WmiFacts::ProcessorId); empty when it cannot be read.
  std::string GetProcessorId();
  // The text behind the first "Harddisk" of the system's name: the disk
  // number of the system disk, "\Partition" and the partition number
  // ("0\Partition2"); empty when the root file system is on no listed disk.
  std::string GetSystemDiskDeviceID();
  // The serial number of the first disk whose number (the text behind
  // "PHYSICALDRIVE" in its device id) equals `disk_number`, or of the first
  // disk at all when `disk_number` is empty, skipping disks whose serial
  // cannot be read. Returned as read, blanks included; empty when no disk
  // qualifies.
  std::string GetDiskSerialNumber(const std::string& disk_number);
  // The "KB" numbers of the installed updates (the first "KB" and digits in
  // each update's id), each once, in ascending order.
  std::set<std::string> GetHotFixList();

  // Adds the address of an AF_INET or AF_INET6 entry and its subnet to the
  // adapter `name` in `adapters`; other families, and addresses whose subnet
  // cannot be formatted, are passed over.
  void AddUnicastAddress(const ifaddrs& entry, const std::string& name,
                         std::unordered_map<std::string, NetworkAdapterInfo>& adapters);
  // Each byte as two upper-case hexadecimal digits, joined by "-"; empty for
  // no bytes.
  std::string FormatMacAddress(const uint8_t* bytes, size_t length);

  // The printer queue whose print server GetSystemBaseInfo reports; empty
  // (the default) leaves `printServerName` empty without a read.
  void SetPrintQueueName(const std::string& name) { print_queue_name_ = name; }

 private:
  struct SharedProcessUtils {
    std::shared_ptr<ProcessUtils> process_utils;
    StringOperation string_operation;
  };

  std::unique_ptr<korva::sdk::RegistryUtils> owned_registry_utils_;
  korva::sdk::RegistryUtils registry_utils_;
  RegUtils machine_reg_utils_;
  std::unique_ptr<FileUtils> file_utils_;
  std::unique_ptr<SharedProcessUtils> shared_process_utils_;
  StringOperation string_operation_;
  ProcessUtils process_utils_;
  std::string print_queue_name_;
};

// The network address of `address` under a prefix of `prefix_length` bits,
// "/" and the length: "10.0.0.0/8". Empty, after an error line, for a
// length above 32 or an address that cannot be formatted.
std::string GetIpv4SubnetAndMask(const sockaddr_in& address, uint32_t prefix_length);
// The same for IPv6 ("fe80::/64"), lengths up to 128.
std::string GetIpv6SubnetAndMask(const sockaddr_in6& address, uint32_t prefix_length);
