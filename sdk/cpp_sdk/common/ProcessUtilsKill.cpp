// Ending processes, and the test that keeps critical ones alive.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>

#include "common/ProcessUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/ProcessHandle.h"

namespace {

constexpr int kCritical = -11;
constexpr int kNotCritical = -15;
constexpr int kQueryFailed = -14;
constexpr uint32_t kKillWaitMs = 10000;
// A chain of parents longer than this is a loop in what /proc showed.
constexpr int kMaxAncestors = 4096;
// The last error of ProcessHandle::Open when no process has the id.
constexpr uint32_t kNoSuchProcess = 87;

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

// The calling process and every process above it up to the root of the
// process tree: what ending by path must never reach.
std::set<uint32_t> SelfAndAncestors() {
  std::set<uint32_t> chain;
  uint32_t pid = static_cast<uint32_t>(getpid());
  for (int i = 0; pid != 0 && i < kMaxAncestors && chain.insert(pid).second; ++i) {
    std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
    std::optional<ProcessInformation::Stat> stat;
    if (process) stat = process->ReadStat();
    if (!stat) break;
    pid = stat->parent;
  }
  chain.insert(static_cast<uint32_t>(getppid()));
  return chain;
}

}  // namespace

int ProcessUtils::IsCriticalProcess(const ProcessInformation& process) {
  // Process 1 is decided by its id alone, whatever /proc shows about it.
  if (process.pid() == 1) return kCritical;
  std::optional<ProcessInformation::Stat> stat = process.ReadStat();
  if (!stat) {
    KLOG_ERROR("ProcessUtils: call NtQueryInformationProcess faied %lu.\n",
               AsUlong(GetLastError()));
    return kQueryFailed;
  }
  return stat->kernel_thread ? kCritical : kNotCritical;
}

bool ProcessUtils::IsConhostProcess(const ProcessInformation& /*process*/) { return false; }

bool ProcessUtils::IsCriticalProcess(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) {
    KLOG_WARN("IsCriticalProcess: Open process failed, pid: %lu, error code: %lu.", AsUlong(pid),
              AsUlong(GetLastError()));
    return false;
  }
  return IsCriticalProcess(*process) == kCritical || IsConhostProcess(*process);
}

bool ProcessUtils::IsCriticalProcess(const std::string& path) {
  std::vector<uint32_t> pids;
  GetProcessPidsByPath(path, pids, false);
  return std::any_of(pids.begin(), pids.end(),
                     [this](uint32_t pid) { return IsCriticalProcess(pid); });
}

int ProcessUtils::KillProcessByPid(uint32_t pid, std::string& error) {
  KLOG_INFO("KillProcess,pid:%lu", AsUlong(pid));
  std::unique_ptr<ProcessHandle> process = ProcessHandle::Open(pid);
  if (!process) {
    KLOG_INFO("OpenProcess null: %lu", AsUlong(GetLastError()));
    return 0;
  }
  return KillOpenedProcess(*process, error);
}

int ProcessUtils::KillOpenedProcess(ProcessHandle& process, std::string& error) {
  const ProcessInformation& information = process.information();
  if (IsCriticalProcess(information) == kCritical || IsConhostProcess(information)) {
    error = std::to_string(kCritical);
    return -1;
  }
  if (process.Terminate()) {
    const uint32_t waited = process.Wait(kKillWaitMs);
    if (waited == WAIT_OBJECT_0) return 0;
    KLOG_WARN("wait failed:%lu,lastError:%lu", AsUlong(waited), AsUlong(GetLastError()));
    return -1;
  }
  const uint32_t code = GetLastError();
  // Reaped since it was opened, or ended and only refusing the signal.
  if (code == ERROR_INVALID_PARAMETER ||
      (code == ERROR_ACCESS_DENIED && process.Wait(0) == WAIT_OBJECT_0)) {
    KLOG_INFO("Kill Process with access denied,process already terminated");
    return 0;
  }
  error = std::to_string(code);
  KLOG_ERROR("TerminateProcess %lu failed, err: %lu", AsUlong(process.pid()), AsUlong(code));
  return -1;
}

std::unique_ptr<ProcessHandle> ProcessUtils::OpenIfRunning(uint32_t pid, const std::string& path,
                                                           std::string& error, int& result) {
  if (path.empty()) {
    KLOG_WARN("ProcessUtils: file path empty");
    error = "3";
    result = -1;
    return nullptr;
  }
  result = 0;
  // The executable is checked on the opened process, and that same process
  // is ended: the id cannot pass to another program in between.
  std::unique_ptr<ProcessHandle> process = ProcessHandle::Open(pid);
  std::optional<std::string> image;
  if (process) image = process->information().ImagePath();
  if (!image) {
    KLOG_WARN("GetProcessFilePath failed,error:%s,pid:%lu",
              std::to_string(GetLastError()).c_str(), AsUlong(pid));
    error = "-1";
    return nullptr;
  }
  if (*image != path) {
    KLOG_INFO("Target process already killed, pid: %lu, filePath: %s, path from pid: %s",
              AsUlong(pid), path.c_str(), image->c_str());
    error = "-1";
    return nullptr;
  }
  return process;
}

int ProcessUtils::KillProcess(uint32_t& pid, const std::string& path, std::string& error) {
  int result = 0;
  std::unique_ptr<ProcessHandle> process = OpenIfRunning(pid, path, error, result);
  if (!process) return result;
  KLOG_INFO("KillProcess,pid:%lu", AsUlong(pid));
  return KillOpenedProcess(*process, error);
}

int ProcessUtils::StopProcess(uint32_t& pid, const std::string& path, uint32_t grace_ms,
                              std::string& error) {
  int result = 0;
  // Gone, or ended and not yet reaped (its image no longer readable).
  const std::unique_ptr<ProcessHandle> opened = ProcessHandle::Open(pid);
  const bool ended = !opened ? GetLastError() == kNoSuchProcess
                             : !opened->information().ImagePath() &&
                                   opened->Wait(0) == WAIT_OBJECT_0;
  if (!path.empty() && ended) {
    KLOG_INFO("StopProcess: pid %lu has already ended", AsUlong(pid));
    error = "-1";
    return 0;
  }
  std::unique_ptr<ProcessHandle> process = OpenIfRunning(pid, path, error, result);
  if (!process) return result;
  KLOG_INFO("StopProcess,pid:%lu", AsUlong(pid));
  // A stop request that fails (the process is already gone, say) leaves the
  // decision to the kill, which knows those cases.
  if (process->RequestStop() && process->Wait(grace_ms) == WAIT_OBJECT_0) return 0;
  KLOG_INFO("KillProcess,pid:%lu", AsUlong(pid));
  return KillOpenedProcess(*process, error);
}

int ProcessUtils::KillProcessByPath(const std::string& path, std::string& error) {
  if (path.empty()) {
    KLOG_ERROR("KillProcessByPath: path is empty");
    error = "-1";
    return 3;
  }
  KLOG_INFO("kill process: %s", path.c_str());
  std::vector<uint32_t> pids;
  if (!GetAllProcessPid(pids)) {
    const int err = errno;
    KLOG_ERROR("KillProcessByPath: get process list failed, %d", err);
    error = ErrnoText(err);
    return 2;
  }
  if (pids.empty()) {
    KLOG_INFO("KillProcessByPath: process is not found");
    error = "-1";
    return 0;
  }
  const std::set<uint32_t> protected_pids = SelfAndAncestors();
  int result = 0;
  for (uint32_t pid : pids) {
    std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
    if (!process) continue;
    const std::string image = process->ImagePath().value_or(std::string());
    const std::vector<std::string> args = process->Arguments().value_or(std::vector<std::string>());
    if (image != path && std::find(args.begin(), args.end(), path) == args.end()) continue;
    if (protected_pids.count(pid) != 0) {
      KLOG_INFO("KillProcessByPath: pid %lu is the calling process or one of its parents, "
                "not killed", AsUlong(pid));
      continue;
    }
    // Checked again on the opened process, which is the one ended: the id
    // cannot pass to another program in between, nor the program to other
    // arguments.
    std::unique_ptr<ProcessHandle> pinned = ProcessHandle::Open(pid);
    if (!pinned) continue;
    const std::string pinned_image = pinned->information().ImagePath().value_or(std::string());
    const std::vector<std::string> pinned_args =
        pinned->information().Arguments().value_or(std::vector<std::string>());
    if (pinned_image != path &&
        std::find(pinned_args.begin(), pinned_args.end(), path) == pinned_args.end()) {
      KLOG_INFO("Target process already killed, pid: %lu, filePath: %s, path from pid: %s",
                AsUlong(pid), path.c_str(), pinned_image.c_str());
      continue;
    }
    KLOG_INFO("KillProcess,pid:%lu", AsUlong(pid));
    if (KillOpenedProcess(*pinned, error) != 0) {
      KLOG_ERROR("Kill process failed, name: %s, pid: %lu", image.c_str(), AsUlong(pid));
      result = 1;
    }
  }
  return result;
}
