// The executables that start on their own: those of services, of scheduled
// tasks and of the Run and RunOnce keys, and what stands for them on Linux
// (systemd units and timers, cron tables, XDG autostart entries), whose
// programs have no ".exe" to find them by.
#include "sys_collector/HostSystemInfoCollector.h"

#include <memory>
#include <utility>

#include "korva/sdk/KorvaSdkConstants.h"
#include "platform/LinuxAutostart.h"
#include "platform/RuntimeFolders.h"
#include "platform/ServiceTable.h"
#include "security/account/AccountUtils.h"
#include "sys_collector/UserScanContext.h"

namespace {

void Append(const std::set<std::string>& found, std::vector<std::string>& paths) {
  paths.insert(paths.end(), found.begin(), found.end());
}

void Append(const std::vector<std::string>& programs, std::vector<std::string>& paths) {
  Append(std::set<std::string>(programs.begin(), programs.end()), paths);
}

}  // namespace

std::set<std::string> HostSystemInfoCollector::GetServiceBinaryPaths() {
  std::set<std::string> paths;
  std::unique_ptr<ServiceTable> table = ServiceTable::Open();
  if (table == nullptr) return paths;
  std::vector<ServiceConfig> services;
  table->Enumerate(services);
  for (ServiceConfig& service : services) paths.insert(std::move(service.binary_path));
  return paths;
}

void HostSystemInfoCollector::GetServiceExePaths(const std::string& user_name,
                                                 std::vector<std::string>& paths) {
  UserScanContext context(user_name);
  std::vector<std::string> programs;
  std::vector<std::string> linux_programs =
      LinuxAutostart::ServicePrograms(RuntimeFolders::SystemRoot());
  for (const std::string& path : GetServiceBinaryPaths()) {
    if (path.size() > 3 && path.find(".exe") != std::string::npos) {
      programs.push_back(path);
    } else if (!path.empty() && path[0] == '/') {
      linux_programs.push_back(LinuxAutostart::FirstProgram(path));
    }
  }
  Append(context.ExtractExePaths(programs), paths);
  Append(linux_programs, paths);
}

void HostSystemInfoCollector::GetTaskExePaths(const std::string& user_name,
                                              std::vector<std::string>& paths) {
  UserScanContext context(user_name);
  Append(context.ExtractExePaths(GetWinTaskProcesses()), paths);
  Append(LinuxAutostart::ScheduledPrograms(RuntimeFolders::SystemRoot()), paths);
}

void HostSystemInfoCollector::GetAutoRunExePaths(const std::string& user_name,
                                                 std::vector<std::string>& paths) {
  UserScanContext context(user_name);
  const std::pair<HKEY, const std::string&> keys[] = {
      {HKEY_LOCAL_MACHINE, RunKey},
      {HKEY_LOCAL_MACHINE, RunOnceKey},
      {HKEY_CURRENT_USER, RunOnceKey},
      {HKEY_CURRENT_USER, RunKey},
  };
  std::vector<std::u16string> commands;
  for (const auto& [root, key] : keys) {
    for (std::u16string& value : context.GetAllValueByKeyPath(root, key)) {
      commands.push_back(std::move(value));
    }
  }
  Append(context.ExtractExePaths(commands), paths);
  Append(LinuxAutostart::SessionPrograms(RuntimeFolders::SystemRoot(),
                                         AccountUtils::GetUserHomeDir(user_name)),
         paths);
}
