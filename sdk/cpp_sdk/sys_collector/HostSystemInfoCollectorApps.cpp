// The installed applications: IIS, Internet Explorer and the Uninstall
// entries of the machine and of every user hive.
#include "sys_collector/HostSystemInfoCollector.h"

#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"
#include "platform/WindowsFolders.h"

namespace {

const std::string kIisKey = R"(SOFTWARE\Microsoft\InetStp)";
const std::string kIeAppPathKey =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\IEXPLORE.EXE)";
const std::string kIeKey = R"(SOFTWARE\Microsoft\Internet Explorer)";
// GetWindowsDirectory's buffer, in characters, the terminator included.
constexpr size_t kMaxPath = 260;

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

const char* RootName(HKEY root) {
  const auto it = RegistryRootNames.find(root);
  return it != RegistryRootNames.end() ? it->second.c_str() : "";
}

}  // namespace

void HostSystemInfoCollector::GetInstalledAppList(std::vector<InstalledAppInfo>& apps) {
  GetIisAppInfo(apps);
  GetInternetExplorerAppInfo(apps);
  std::vector<InstalledAppRegistryKey> places;
  GetInstalledAppRegistrySubKey(places);
  std::string error;
  for (const InstalledAppRegistryKey& place : places) {
    const std::string sub = StringOperation::WStringToUtf8(place.subKey);
    ScopedRegistryKey key;
    const uint32_t status =
        RegistryStore::OpenKey(place.rootKey, place.subKey, KEY_READ, key.receive());
    if (status != ERROR_SUCCESS) {
      KLOG_DEBUG("GetInstalledAppList: Failed to open %lu, rootKey %s, subKey %s.", AsUlong(status),
                 RootName(place.rootKey), sub.c_str());
      continue;
    }
    for (const std::string& entry : registry_utils_.QuerySubKeys(key.get(), "")) {
      const std::string path = sub + entry;
      InstalledAppInfo app;
      std::string name;
      if (!registry_utils_.ReadValue(place.rootKey, path, "DisplayName", name, error) ||
          name.empty()) {
        continue;
      }
      app.name = name;
      if (IsHiddenInstalledApp(place.rootKey, path)) continue;
      // A value that cannot be read leaves the field as it was.
      registry_utils_.ReadValue(place.rootKey, path, "DisplayVersion", app.version, error);
      registry_utils_.ReadValue(place.rootKey, path, "InstallDate", app.installDate, error);
      registry_utils_.ReadValue(place.rootKey, path, "Publisher", app.publisher, error);
      registry_utils_.ReadValue(place.rootKey, path, "InstallLocation", app.installLocation, error);
      registry_utils_.ReadValue(place.rootKey, path, "UninstallString", app.uninstallString, error);
      KLOG_DEBUG("GetInstalledAppList: Installed app includes: %s", app.name.c_str());
      apps.push_back(std::move(app));
    }
  }
}

void HostSystemInfoCollector::GetInstalledAppRegistrySubKey(
    std::vector<InstalledAppRegistryKey>& keys) {
  keys.push_back({HKEY_LOCAL_MACHINE, UninstallKey});
  keys.push_back({HKEY_LOCAL_MACHINE, UninstallWow64Key});
  ScopedRegistryKey users;
  const uint32_t status = RegistryStore::OpenKey(HKEY_USERS, u"", KEY_READ, users.receive());
  if (status != ERROR_SUCCESS) {
    KLOG_WARN("GetInstalledAppRegistrySubKey: Failed to open HKEY_USERS %lu.", AsUlong(status));
    return;
  }
  for (const std::string& hive : registry_utils_.QuerySubKeys(users.get(), "")) {
    keys.push_back({HKEY_USERS, StringOperation::Utf8ToWString(hive) + u"\\" + UninstallKey});
  }
}

bool HostSystemInfoCollector::IsHiddenInstalledApp(HKEY root, const std::string& path) {
  constexpr int kNotReadable = 1;
  std::string error;
  // A DWORD 1 reads as the one unit U+0001.
  if (registry_utils_.CheckIfValueEqual(root, path, "SystemComponent", std::string(1, '\1'),
                                        error) == 0) {
    return true;
  }
  return registry_utils_.CheckIfValueEqual(root, path, "ParentKeyName", "", error) !=
             kNotReadable ||
         registry_utils_.CheckIfValueEqual(root, path, "ParentDisplayName", "", error) !=
             kNotReadable;
}

void HostSystemInfoCollector::GetIisAppInfo(std::vector<InstalledAppInfo>& apps) {
  InstalledAppInfo app;
  std::string error;
  if (!registry_utils_.ReadValue(HKEY_LOCAL_MACHINE, kIisKey, "ProductString", app.name, error) ||
      app.name.empty()) {
    return;
  }
  registry_utils_.ReadValue(HKEY_LOCAL_MACHINE, kIisKey, "VersionString", app.version, error);
  registry_utils_.ReadValue(HKEY_LOCAL_MACHINE, kIisKey, "InstallPath", app.installLocation, error);
  if (app.installLocation.find(WinDirMacro) != std::string::npos) {
    const std::string windows = GetWindowsDirLower();
    for (size_t at = app.installLocation.find(WinDirMacro); at != std::string::npos;
         at = app.installLocation.find(WinDirMacro, at + windows.size())) {
      app.installLocation.replace(at, WinDirMacro.size(), windows);
    }
  }
  apps.push_back(std::move(app));
}

void HostSystemInfoCollector::GetInternetExplorerAppInfo(std::vector<InstalledAppInfo>& apps) {
  InstalledAppInfo app;
  if (QueryLocalMachineValue(kIeAppPathKey, "", app.executablePath) != 0 ||
      app.executablePath.empty() || !file_utils_->CheckPathExists(app.executablePath)) {
    return;
  }
  app.publisher = "microsoft";
  app.name = "Internet Explorer";
  app.installLocation = FileUtils::GetDirOfPath(app.executablePath);
  std::string version;
  std::string error;
  registry_utils_.ReadValue(HKEY_LOCAL_MACHINE, kIeKey, "svcVersion", version, error);
  if (version.empty()) {
    registry_utils_.ReadValue(HKEY_LOCAL_MACHINE, kIeKey, "Version", version, error);
  }
  app.version = version;
  apps.push_back(std::move(app));
}

std::string HostSystemInfoCollector::GetWindowsDirLower() {
  const std::string windows = WindowsFolders::Current().windows;
  if (windows.empty() || windows.size() >= kMaxPath) return "";
  return StringOperation::ToLowerCopy(windows);
}
