// The stand-in for GetNativeSystemInfo: the processor architecture of the
// running kernel, from its machine name ("x86_64", "aarch64", ...).
//
// The name is read from /proc/sys/kernel/arch under the system root
// (RuntimeFolders::SystemRoot), so fixture trees can set it; where the file
// is missing it is uname's machine name.
#pragma once

#include <cstdint>
#include <string>

constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

// The part of the Windows system information record this platform fills.
struct SYSTEM_INFO {
  uint16_t wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
};

class NativeSystemInfo {
 public:
  // GetNativeSystemInfo: PROCESSOR_ARCHITECTURE_UNKNOWN for a machine name
  // it does not know.
  static void Get(SYSTEM_INFO* info);
  // The name Windows gives the architecture in PROCESSOR_ARCHITECTURE
  // ("AMD64", "x86", "ARM64", "ARM", "IA64"); empty for an unknown one.
  static std::string ArchitectureName(uint16_t architecture);
};
