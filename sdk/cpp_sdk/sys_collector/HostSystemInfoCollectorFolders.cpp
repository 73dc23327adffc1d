// The system folders and a user's temporary folder.
#include "sys_collector/HostSystemInfoCollector.h"

#include "log/LogUtils.h"
#include "platform/WindowsFolders.h"
#include "security/account/AccountUtils.h"

void HostSystemInfoCollector::GetSystemDir(std::vector<std::string>& dirs) {
  KLOG_INFO("HostSystemInfoCollector::GetSystemDir");
  const WindowsFolders folders = WindowsFolders::Current();
  dirs.push_back(folders.system);
  dirs.push_back(folders.system32);
}

void HostSystemInfoCollector::GetTempDir(const std::string& user_name,
                                         std::vector<std::string>& dirs) {
  const std::string home = AccountUtils::GetUserHomeDir(user_name);
  const std::string path = home + WindowsFolders::Current().temp;
  // Without a home folder the path would be relative to the current folder.
  if (!home.empty() && file_utils_->CheckPathExists(path)) {
    dirs.push_back(path);
    return;
  }
  KLOG_INFO("Temp folder doesn't exist, path %s.", path.c_str());
}
