// Finding processes: the process list, executables, command lines, loaded
// modules and the holders of a shared library.
#include <stdlib.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "base/StringOperation.h"
#include "common/ProcessUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/WindowsCommandLine.h"

namespace {

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

// A shared library's path: its file name ends with ".so" or with ".so."
// and a version of digits and dots ("libc.so.6"), in any letter case.
bool IsSharedLibraryPath(const std::string& path) {
  const std::string name = StringOperation::ToLowerCopy(FileUtils::GetFileNameOfPath(path));
  size_t at = name.rfind(".so");
  while (at != std::string::npos && at > 0) {
    const std::string rest = name.substr(at + 3);
    if (rest.empty()) return true;
    if (rest[0] == '.' && rest.size() > 1 &&
        rest.find_first_not_of("0123456789.") == std::string::npos) {
      return true;
    }
    at = name.rfind(".so", at - 1);
  }
  return false;
}

// The file a path resolves to, or the path itself when it does not.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Hands every process that can still be opened to `visit`, in id order.
// False, with the last error set, when the processes cannot be listed.
bool ForEachProcess(const std::function<void(const ProcessInformation&)>& visit) {
  std::optional<std::vector<uint32_t>> ids = ProcessInformation::AllIds();
  if (!ids) return false;
  for (uint32_t id : *ids) {
    std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(id);
    if (process) visit(*process);
  }
  return true;
}

}  // namespace

bool ProcessUtils::GetAllProcessPid(std::vector<uint32_t>& pids) {
  std::optional<std::vector<uint32_t>> ids = ProcessInformation::AllIds();
  if (!ids) {
    KLOG_ERROR("GetAllProcessPid: WTSEnumerateProcesses failed, %lu", AsUlong(GetLastError()));
    return false;
  }
  pids.insert(pids.end(), ids->begin(), ids->end());
  return true;
}

void ProcessUtils::GetAllRunningProcesses(std::map<uint32_t, std::string>& processes) {
  const bool listed = ForEachProcess([&](const ProcessInformation& process) {
    std::optional<std::string> image = process.ImagePath();
    if (image) processes[process.pid()] = *image;
  });
  if (!listed) {
    KLOG_ERROR("GetAllProcessFilePath: WTSEnumerateProcesses failed,%lu",
               AsUlong(GetLastError()));
  }
}

std::string ProcessUtils::GetProcessFilePath(uint32_t& pid, std::string& error) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  std::optional<std::string> image;
  if (process) image = process->ImagePath();
  if (!image) {
    error = std::to_string(GetLastError());
    return std::string();
  }
  return *image;
}

int ProcessUtils::GetProcessPidsByPath(const std::string& path, std::vector<uint32_t>& pids,
                                       bool first_only) {
  if (path.empty()) return 3;
  std::optional<std::vector<uint32_t>> ids = ProcessInformation::AllIds();
  if (!ids) {
    KLOG_ERROR("GetProcessPidsByPath: Failed to create process snapshot %lu.",
               AsUlong(GetLastError()));
    return 6;
  }
  if (ids->empty()) {
    KLOG_ERROR("GetProcessPidsByPath: Failed to enum process %lu.",
               AsUlong(ERROR_NO_MORE_FILES));
    return 18;
  }
  for (uint32_t id : *ids) {
    std::string error;
    if (GetProcessFilePath(id, error) != path) continue;
    pids.push_back(id);
    if (first_only) break;
  }
  return 0;
}

uint32_t ProcessUtils::GetProcessPidByPath(const std::string& path) {
  std::vector<uint32_t> pids;
  GetProcessPidsByPath(path, pids, true);
  return pids.empty() ? 0 : pids.front();
}

bool ProcessUtils::IsProcessInOwnDir(uint32_t pid, const std::string& name) {
  return GetProcessPidByPath(FileUtils::GetModuleDirPath(name)) == pid;
}

std::string ProcessUtils::GetCmdlineByPid(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) return std::string();
  std::optional<std::vector<std::string>> args = process->Arguments();
  return args ? WindowsCommandLine::FromArgv(*args) : std::string();
}

std::string ProcessUtils::GetWindowsTitleByPid(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) {
    KLOG_DEBUG("[ProcessUtils]GetWindowsTitleByPid failed to open process: %lu", AsUlong(pid));
    return std::string();
  }
  std::optional<std::string> name = process->Name();
  if (!name) {
    KLOG_DEBUG("[ProcessUtils]GetWindowsTitleByPid failed to read procParam of process: %lu",
               AsUlong(pid));
    return std::string();
  }
  return *name;
}

std::set<std::string> ProcessUtils::GetLoadedModules(const ProcessInformation* process,
                                                     bool include_main) {
  std::set<std::string> modules;
  if (process == nullptr) return modules;
  std::optional<std::vector<std::string>> mapped = process->ExecutableMappings();
  if (!mapped) return modules;
  const std::string main_image = process->ImagePath().value_or(std::string());
  for (const std::string& path : *mapped) {
    if (!include_main && path == main_image) continue;
    modules.insert(path);
  }
  return modules;
}

std::set<std::string> ProcessUtils::GetLoadedModules(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  return GetLoadedModules(process.get(), false);
}

void ProcessUtils::GetAllProcessFilePath(std::vector<std::string>& paths) {
  const bool listed = ForEachProcess([&](const ProcessInformation& process) {
    std::set<std::string> modules = GetLoadedModules(&process, true);
    paths.insert(paths.end(), modules.begin(), modules.end());
  });
  if (!listed) {
    KLOG_ERROR("GetAllProcessFilePath: WTSEnumerateProcesses failed,%lu",
               AsUlong(GetLastError()));
  }
}

void ProcessUtils::GetAllProcessFilePathOccupyDllOrLib(const std::string& library,
                                                       std::vector<std::string>& images) {
  if (!IsSharedLibraryPath(library)) return;
  // Mappings name the file itself, so a path through a link is compared in
  // its resolved form too.
  const std::string resolved = Resolved(library);
  const bool listed = ForEachProcess([&](const ProcessInformation& process) {
    std::optional<std::vector<std::string>> mapped = process.ExecutableMappings();
    if (!mapped) return;
    for (const std::string& path : *mapped) {
      if (path != library && path != resolved) continue;
      std::optional<std::string> image = process.ImagePath();
      if (image) images.push_back(*image);
      return;
    }
  });
  if (!listed) {
    KLOG_ERROR("GetAllProcessFilePathOccupyDllOrLib: WTSEnumerateProcesses failed,%lu",
               AsUlong(GetLastError()));
  }
}

std::string ProcessUtils::GetProcessPathToBeKilled(const std::string& library, bool& decided) {
  if (!IsSharedLibraryPath(library)) return library;
  KLOG_INFO("[av engine] try to kill process for dll %s", library.c_str());
  std::vector<std::string> holders;
  GetAllProcessFilePathOccupyDllOrLib(library, holders);
  for (const std::string& holder : holders) {
    KLOG_INFO("[av engine] process:%s occupy dll:%s", holder.c_str(), library.c_str());
  }
  if (holders.size() > 1) {
    KLOG_INFO("[av engine] more than one process occupy dll:%s", library.c_str());
    return std::string();
  }
  decided = true;
  return holders.empty() ? std::string() : holders.front();
}
