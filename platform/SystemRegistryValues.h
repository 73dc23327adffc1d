// The values that Windows itself keeps under HKEY_LOCAL_MACHINE, answered
// from Linux facts read under the system root (RuntimeFolders::SystemRoot):
//
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion
//     ProductName             PRETTY_NAME of os-release (OsRelease)
//     DisplayVersion          VERSION_ID of os-release
//   SYSTEM\CurrentControlSet\Control\Session Manager\Environment
//     PROCESSOR_ARCHITECTURE  "AMD64", "x86", "ARM64", ... (NativeSystemInfo)
//     PROCESSOR_IDENTIFIER    "Intel64 Family 6 Model 158 Stepping 10,
//                             GenuineIntel" ("AMD64 ..." for other vendors,
//                             "x86 ..." on 32-bit kernels), from
//                             /proc/cpuinfo; x86 processors only
//     NUMBER_OF_PROCESSORS    the processors /proc/cpuinfo lists, which
//                             are the online ones
//   SYSTEM\CurrentControlSet\Control\ComputerName\ActiveComputerName
//     ComputerName            /proc/sys/kernel/hostname
//   HARDWARE\DESCRIPTION\System\CentralProcessor\0
//     ProcessorNameString     "model name" of /proc/cpuinfo
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<package>
//     one key per package that dpkg lists as installed (DpkgStatus):
//     DisplayName (Package), DisplayVersion (Version), Publisher
//     (Maintainer), InstallDate (YYYYMMDD of its file list), EstimatedSize
//     (REG_DWORD, Installed-Size in KiB)
//
// Every value but EstimatedSize is REG_SZ; a fact that cannot be read gives
// no value. The
// registry store lays these under the machine hive whenever it reads it:
// the keys, and every key above them, exist for readers, and a stored value
// of the same name wins over the system's. Facts are read afresh each time,
// and only for the keys whose values a read shows.
#pragma once

#include <string>
#include <vector>

class RegistryKeyNode;

class SystemRegistryValues {
 public:
  // Adds to `machine`, the root key of the machine hive as read, the keys
  // above, and the values it lacks to the key at `path` (key names from the
  // root) and, with `subtree`, to every key below it.
  static void Overlay(const std::vector<std::u16string>& path, bool subtree,
                      RegistryKeyNode* machine);
  // Whether the key at `path` is one of the keys above or lies above one.
  static bool Holds(const std::vector<std::u16string>& path);
};
