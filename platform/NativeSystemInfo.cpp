#include "platform/NativeSystemInfo.h"

#include <sys/utsname.h>

#include <fstream>

#include "platform/RuntimeFolders.h"

namespace {

std::string MachineName() {
  std::ifstream in(RuntimeFolders::SystemRoot() + "/proc/sys/kernel/arch");
  std::string name;
  if (in && std::getline(in, name) && !name.empty()) return name;
  struct utsname uts;
  return uname(&uts) == 0 ? uts.machine : std::string();
}

uint16_t ArchitectureOf(const std::string& machine) {
  if (machine == "x86_64") return PROCESSOR_ARCHITECTURE_AMD64;
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
    return PROCESSOR_ARCHITECTURE_INTEL;  // i386 to i686
  }
  if (machine == "aarch64" || machine == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  if (machine.rfind("arm", 0) == 0) return PROCESSOR_ARCHITECTURE_ARM;
  if (machine == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

}  // namespace

void NativeSystemInfo::Get(SYSTEM_INFO* info) {
  info->wProcessorArchitecture = ArchitectureOf(MachineName());
}

std::string NativeSystemInfo::ArchitectureName(uint16_t architecture) {
  switch (architecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "AMD64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "ARM64";
    case PROCESSOR_ARCHITECTURE_ARM:
      return "ARM";
    case PROCESSOR_ARCHITECTURE_IA64:
      return "IA64";
    default:
      return std::string();
  }
}
