// What a process uses: descriptors, memory, its folder, its parent and its
// start time; and the hardening of the calling process.
#include <memory>
#include <string>

#include "base/StringOperation.h"
#include "common/ProcessUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/MitigationPolicy.h"

namespace {

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

}  // namespace

bool ProcessUtils::GetProcHandleCnt(uint32_t pid, uint32_t& count) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) {
    KLOG_WARN("GetProcHandleCnt: open process failed, pid=%lu, err=%lu.", AsUlong(pid),
              AsUlong(GetLastError()));
    return false;
  }
  std::optional<uint32_t> descriptors = process->DescriptorCount();
  if (!descriptors) {
    KLOG_WARN("GetProcHandleCnt: GetProcessHandleCount failed, err: %lu", AsUlong(GetLastError()));
    return false;
  }
  count = *descriptors;
  return true;
}

uint32_t ProcessUtils::GetProcessMemoryByPid(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) return 0;
  return static_cast<uint32_t>(process->ResidentBytes().value_or(0));
}

uint32_t ProcessUtils::GetProcessMemoryByPath(const std::string& path) {
  const uint32_t pid = GetProcessPidByPath(path);
  if (pid == 0) {
    KLOG_ERROR("GetProcessMemoryByPath fail, path: %s", path.c_str());
    return 0;
  }
  return GetProcessMemoryByPid(pid);
}

std::u16string ProcessUtils::GetProcessRunningDir(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) return std::u16string();
  std::optional<std::string> dir = process->CurrentDirectory();
  return dir ? StringOperation::Utf8ToWString(*dir) : std::u16string();
}

std::string ProcessUtils::GetParentProcessId(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) return std::string();
  std::optional<ProcessInformation::Stat> stat = process->ReadStat();
  return stat ? std::to_string(stat->parent) : std::string();
}

uint64_t ProcessUtils::GetProcessStartTime(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) return 0;
  std::optional<ProcessInformation::Stat> stat = process->ReadStat();
  if (!stat) return 0;
  const int64_t ms = ProcessInformation::StartTimeUnixMs(stat->start_ticks);
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

void ProcessUtils::SetProcessDynamicCodePolicy() { MitigationPolicy::ProhibitDynamicCode(); }
