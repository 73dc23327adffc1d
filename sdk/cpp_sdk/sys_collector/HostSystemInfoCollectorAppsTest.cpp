#include "sys_collector/HostSystemInfoCollector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/RegistryUtils.h"
#include "platform/RegistryStore.h"
#include "platform/WindowsFolders.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TextFixtures.h"

namespace {

const std::string kUninstall = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\)";
const std::string kUninstall32 =
    R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\)";
const std::string kIeAppPath =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\IEXPLORE.EXE)";
const std::string kIe = R"(SOFTWARE\Microsoft\Internet Explorer)";

// The fields of a record in their order, between "|".
std::string Fields(const InstalledAppInfo& app) {
  return app.name + "|" + app.version + "|" + app.installDate + "|" + app.publisher + "|" +
         app.executablePath + "|" + app.installLocation + "|" + app.uninstallString + "|" +
         app.extra;
}

std::vector<std::string> Fields(const std::vector<InstalledAppInfo>& apps) {
  std::vector<std::string> fields;
  for (const InstalledAppInfo& app : apps) fields.push_back(Fields(app));
  return fields;
}

class HostSystemInfoCollectorAppsTest : public ::testing::Test {
 protected:
  HostSystemInfoCollectorAppsTest() {
    WindowsFolders windows;
    windows.windows = R"(C:\Windows)";
    WindowsFolders::Install(windows);
  }
  ~HostSystemInfoCollectorAppsTest() override { WindowsFolders::Install(WindowsFolders()); }

  void Text(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    std::string error;
    ASSERT_TRUE(registry_.WriteValue(root, key, name, value, error)) << error;
  }
  void Dword(HKEY root, const std::string& key, const std::string& name, uint32_t value) {
    std::string error;
    ASSERT_TRUE(registry_.CreateKey(root, key, error)) << error;
    ASSERT_TRUE(registry_.WriteValue(root, key, name, value, error)) << error;
  }

  TempDir tmp_;
  ScopedRuntimeFolders runtime_{tmp_.path()};
  // A machine without dpkg, unless a test writes its status file.
  ScopedEnv system_root_{"KORVA_SYSTEM_ROOT", tmp_.path()};
  korva::sdk::RegistryUtils registry_;
  HostSystemInfoCollector collector_;
};

TEST_F(HostSystemInfoCollectorAppsTest, InventoryOfTheMachineAndEveryUserHive) {
  const HKEY hklm = HKEY_LOCAL_MACHINE;
  Text(hklm, R"(SOFTWARE\Microsoft\InetStp)", "ProductString", "Internet Information Services");
  Text(hklm, R"(SOFTWARE\Microsoft\InetStp)", "VersionString", "10.0");
  Text(hklm, R"(SOFTWARE\Microsoft\InetStp)", "InstallPath", R"(%windir%\system32\inetsrv)");
  const std::string iexplore = tmp_.Sub("iexplore.exe");
  WriteFileBytes(iexplore, "MZ");
  Text(hklm, kIeAppPath, "", iexplore);
  Text(hklm, kIe, "svcVersion", "11.0.1");
  Text(hklm, kIe, "Version", "9.11");

  Text(hklm, kUninstall + "A-Full", "DisplayName", "Alpha");
  Text(hklm, kUninstall + "A-Full", "DisplayVersion", "1.2");
  Text(hklm, kUninstall + "A-Full", "InstallDate", "20240131");
  Text(hklm, kUninstall + "A-Full", "Publisher", "Acme");
  Text(hklm, kUninstall + "A-Full", "InstallLocation", R"(C:\Alpha\)");
  Text(hklm, kUninstall + "A-Full", "UninstallString", R"("C:\Alpha\un.exe" /x)");
  Text(hklm, kUninstall + "B-SystemComponent", "DisplayName", "Beta");
  Dword(hklm, kUninstall + "B-SystemComponent", "SystemComponent", 1);
  Text(hklm, kUninstall + "C-NoSystemComponent", "DisplayName", "Gamma");
  Dword(hklm, kUninstall + "C-NoSystemComponent", "SystemComponent", 0);
  Text(hklm, kUninstall + "D-ParentKey", "DisplayName", "Delta");
  Text(hklm, kUninstall + "D-ParentKey", "ParentKeyName", "");
  Text(hklm, kUninstall + "E-ParentName", "DisplayName", "Epsilon");
  Text(hklm, kUninstall + "E-ParentName", "ParentDisplayName", "");
  Text(hklm, kUninstall + "F-Bare", "DisplayName", "Bare");
  Text(hklm, kUninstall + "G-EmptyVersion", "DisplayName", "EmptyVersion");
  Text(hklm, kUninstall + "G-EmptyVersion", "DisplayVersion", "");
  Text(hklm, kUninstall + "H-NoName", "Publisher", "Nobody");
  Text(hklm, kUninstall + "I-EmptyName", "DisplayName", "");
  Text(hklm, kUninstall32 + "Legacy", "DisplayName", "Legacy32");
  Text(HKEY_USERS, "S-1-22-1-5000\\" + kUninstall + "UserApp", "DisplayName", "UserApp");
  Text(HKEY_USERS, "S-1-22-1-5000\\" + kUninstall + "UserApp", "DisplayVersion", "3");
  std::string error;
  ASSERT_TRUE(registry_.CreateKey(HKEY_USERS, R"(S-1-22-1-5001\Software)", error)) << error;

  LogCapture log;
  std::vector<InstalledAppInfo> apps(1);
  collector_.GetInstalledAppList(apps);
  EXPECT_EQ(
      Fields(apps),
      (std::vector<std::string>{
          "unknown|unknown|unknown|||||",
          R"(Internet Information Services|10.0|unknown|||c:\windows\system32\inetsrv||)",
          "Internet Explorer|11.0.1|unknown|microsoft|" + iexplore + "|" + tmp_.path() + "/||",
          R"(Alpha|1.2|20240131|Acme||C:\Alpha\|"C:\Alpha\un.exe" /x|)",
          "Gamma|unknown|unknown|||||",
          "Bare|unknown|unknown|||||",
          "EmptyVersion||unknown|||||",
          "Legacy32|unknown|unknown|||||",
          "UserApp|3|unknown|||||",
      }));
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG,
                      "GetInstalledAppList: Failed to open 2, rootKey HKEY_USERS, "
                      "subKey S-1-22-1-5001\\" +
                          kUninstall + "."))
      << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "GetInstalledAppList: Installed app includes: Alpha"));
  EXPECT_FALSE(log.Has(KORVA_LOG_DEBUG, "GetInstalledAppList: Installed app includes: Beta"));
}

TEST_F(HostSystemInfoCollectorAppsTest, PlacesAreTheMachineKeysThenEveryUserHive) {
  std::string error;
  ASSERT_TRUE(registry_.CreateKey(HKEY_USERS, R"(S-1-22-1-5000\Software)", error)) << error;
  std::vector<InstalledAppRegistryKey> keys;
  collector_.GetInstalledAppRegistrySubKey(keys);
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0].rootKey, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(StringOperation::WStringToUtf8(keys[0].subKey), kUninstall);
  EXPECT_EQ(keys[1].rootKey, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(StringOperation::WStringToUtf8(keys[1].subKey), kUninstall32);
  std::vector<std::string> users;
  for (size_t i = 2; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].rootKey, HKEY_USERS);
    users.push_back(StringOperation::WStringToUtf8(keys[i].subKey));
  }
  // The caller's own hive is always listed.
  const std::string mine = StringOperation::WStringToUtf8(RegistryStore::CurrentUserSid());
  EXPECT_EQ(users.size(), mine == "S-1-22-1-5000" ? 1u : 2u);
  EXPECT_NE(std::find(users.begin(), users.end(), "S-1-22-1-5000\\" + kUninstall), users.end());
  EXPECT_NE(std::find(users.begin(), users.end(), mine + "\\" + kUninstall), users.end());
}

TEST_F(HostSystemInfoCollectorAppsTest, InternetExplorerOnlyWithItsProgramFile) {
  const std::string iexplore = tmp_.Sub("ie/iexplore.exe");
  Text(HKEY_LOCAL_MACHINE, kIeAppPath, "", iexplore);
  Text(HKEY_LOCAL_MACHINE, kIe, "Version", "9.11");
  std::vector<InstalledAppInfo> apps;
  collector_.GetInternetExplorerAppInfo(apps);
  EXPECT_TRUE(apps.empty());

  std::filesystem::create_directories(tmp_.Sub("ie"));
  WriteFileBytes(iexplore, "MZ");
  // An empty "svcVersion" gives way to "Version".
  Text(HKEY_LOCAL_MACHINE, kIe, "svcVersion", "");
  collector_.GetInternetExplorerAppInfo(apps);
  std::string error;
  ASSERT_TRUE(registry_.DeleteKeyRecursively(HKEY_LOCAL_MACHINE, kIe, error)) << error;
  collector_.GetInternetExplorerAppInfo(apps);
  EXPECT_EQ(
      Fields(apps),
      (std::vector<std::string>{
          "Internet Explorer|9.11|unknown|microsoft|" + iexplore + "|" + tmp_.Sub("ie/") + "||",
          "Internet Explorer||unknown|microsoft|" + iexplore + "|" + tmp_.Sub("ie/") + "||",
      }));
}

TEST_F(HostSystemInfoCollectorAppsTest, WindowsFolderInLowerCaseWithinItsLimit) {
  EXPECT_EQ(HostSystemInfoCollector::GetWindowsDirLower(), R"(c:\windows)");
  WindowsFolders folders;
  EXPECT_EQ(folders.windows, "/");
  folders.windows = "/" + std::string(258, 'W');
  WindowsFolders::Install(folders);
  EXPECT_EQ(HostSystemInfoCollector::GetWindowsDirLower(), "/" + std::string(258, 'w'));
  folders.windows += "W";
  WindowsFolders::Install(folders);
  EXPECT_EQ(HostSystemInfoCollector::GetWindowsDirLower(), "");
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFileBytes(path, content);
}

// "YYYYMMDD" of a file's modification, local time.
std::string InstallDateOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "";
  struct tm local;
  localtime_r(&info.st_mtime, &local);
  char date[16];
  strftime(date, sizeof(date), "%Y%m%d", &local);
  return date;
}

// Three packages, one of them half-installed.
constexpr char kDpkgStatus[] = R"(Package: alpha-tool
Status: install ok installed
Installed-Size: 1536
Maintainer: Alpha Team <alpha@example.org>
Architecture: amd64
Version: 1.2-3
Description: a tool
 with a long description
 .
 Version: 9.9 (not a field)

Package: broken
Status: install reinstreq half-installed
Architecture: amd64
Version: 0.1

Package: beta
Status: install ok installed
Maintainer: Beta <beta@example.org>
Architecture: all
Version: 2:4.0
)";

TEST_F(HostSystemInfoCollectorAppsTest, InstalledPackagesAreInstalledApplications) {
  WriteFile(tmp_.Sub("var/lib/dpkg/status"), kDpkgStatus);
  WriteFile(tmp_.Sub("var/lib/dpkg/info/alpha-tool.list"), "/usr/bin/alpha\n");
  // Keys the agent stored itself win over what dpkg says.
  Text(HKEY_LOCAL_MACHINE, kUninstall + "beta", "DisplayVersion", "stored");
  std::vector<InstalledAppInfo> apps;
  collector_.GetInstalledAppList(apps);
  const std::string today = InstallDateOf(tmp_.Sub("var/lib/dpkg/info/alpha-tool.list"));
  EXPECT_EQ(Fields(apps),
            (std::vector<std::string>{
                "alpha-tool|1.2-3|" + today + "|Alpha Team <alpha@example.org>||||",
                "beta|stored|unknown|Beta <beta@example.org>||||",
            }));
  std::string error;
  uint32_t size = 0;
  EXPECT_TRUE(registry_.ReadDwordValue(HKEY_LOCAL_MACHINE, kUninstall + "alpha-tool",
                                       "EstimatedSize", size, error));
  EXPECT_EQ(size, 1536u);
}

TEST_F(HostSystemInfoCollectorAppsTest, ThisMachinesPackagesIncludeBash) {
  ScopedEnv real_root("KORVA_SYSTEM_ROOT", "");
  std::vector<InstalledAppInfo> apps;
  collector_.GetInstalledAppList(apps);
  const std::string version = CommandOutput("dpkg-query -W -f '${Version}' bash");
  ASSERT_FALSE(version.empty());
  const auto bash = std::find_if(apps.begin(), apps.end(),
                                 [](const InstalledAppInfo& app) { return app.name == "bash"; });
  ASSERT_NE(bash, apps.end());
  EXPECT_EQ(bash->version, version);
}

}  // namespace
