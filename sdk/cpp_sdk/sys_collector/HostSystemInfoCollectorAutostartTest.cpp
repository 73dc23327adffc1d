#include "sys_collector/HostSystemInfoCollector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/RegistryUtils.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "platform/AccountSid.h"
#include "platform/RuntimeFolders.h"
#include "platform/ServiceTable.h"
#include "platform/UserToken.h"
#include "platform/WindowsFolders.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TaskFolderFixture.h"
#include "support/TempDir.h"

namespace {

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class HostSystemInfoCollectorAutostartTest : public ::testing::Test {
 protected:
  HostSystemInfoCollectorAutostartTest() {
    WindowsFolders windows;
    windows.users = R"(C:\Users)";
    windows.windows = R"(C:\Windows)";
    windows.local_app_data = R"(AppData\Local)";
    WindowsFolders::Install(windows);
  }
  ~HostSystemInfoCollectorAutostartTest() override { WindowsFolders::Install(WindowsFolders()); }

  void Text(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    std::string error;
    ASSERT_TRUE(registry_.WriteValue(root, key, name, value, error)) << error;
  }

  TempDir tmp_;
  ScopedRuntimeFolders runtime_{tmp_.path()};
  // No systemd for the service table, and no sessions but the fixed one.
  ScopedEnv system_root_{"KORVA_SYSTEM_ROOT", tmp_.path()};
  korva::sdk::RegistryUtils registry_;
  HostSystemInfoCollector collector_;
};

TEST_F(HostSystemInfoCollectorAutostartTest, ServicesGiveTheirPrograms) {
  std::unique_ptr<ServiceTable> table = ServiceTable::Open();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->Create("LocalHost", R"(C:\Windows\System32\svchost.exe -k LocalService)"), 0u);
  ASSERT_EQ(table->Create("NetHost", R"(C:\Windows\System32\svchost.exe -k netsvcs)"), 0u);
  ASSERT_EQ(table->Create("Driver", R"(\SystemRoot\System32\drivers\x.sys)"), 0u);
  ASSERT_EQ(table->Create("Agent", "/opt/korva/korva_framework service"), 0u);
  // An enabled systemd unit of the machine.
  WriteFile(tmp_.Sub("etc/systemd/system/multi-user.target.wants/ssh.service"), "");
  WriteFile(tmp_.Sub("lib/systemd/system/ssh.service"),
            "[Service]\nExecStart=/usr/sbin/sshd -D $SSHD_OPTS\n");
  EXPECT_EQ(collector_.GetServiceBinaryPaths(),
            (std::set<std::string>{"/opt/korva/korva_framework service",
                                   R"(C:\Windows\System32\svchost.exe -k LocalService)",
                                   R"(C:\Windows\System32\svchost.exe -k netsvcs)",
                                   R"(\SystemRoot\System32\drivers\x.sys)"}));

  std::vector<std::string> paths{"kept"};
  collector_.GetServiceExePaths("bob", paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"kept", R"(C:\Windows\System32\svchost.exe)",
                                             "/opt/korva/korva_framework", "/usr/sbin/sshd"}));
}

TEST_F(HostSystemInfoCollectorAutostartTest, TasksGiveTheirPrograms) {
  WriteTaskFolderFixture(RuntimeFolders::StateDir() + "/tasks");
  std::vector<std::string> paths;
  collector_.GetTaskExePaths("bob", paths);
  EXPECT_EQ(paths,
            (std::vector<std::string>{R"(C:\Program Files\Up\up.exe)", R"(C:\Tools\a&amp;b.exe)",
                                      R"(c:\windows\system32\cleanmgr.exe)"}));
}

TEST_F(HostSystemInfoCollectorAutostartTest, RunKeysOfTheMachineAndTheSessionUser) {
  if (geteuid() != 0) GTEST_SKIP() << "the session user's token takes root";
  const std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody.has_value());
  const std::string hive = AccountSid{nobody->uid}.ToString() + "\\";
  ScopedEnv session("KORVA_SESSION_USER", "nobody");
  Text(HKEY_LOCAL_MACHINE, RunKey, "A", R"("C:\Program Files\A\a.exe" /background)");
  Text(HKEY_LOCAL_MACHINE, RunKey, "A again", R"(C:\Program Files\A\a.exe)");
  Text(HKEY_LOCAL_MACHINE, RunOnceKey, "Once", R"(C:\once.exe)");
  Text(HKEY_USERS, hive + RunOnceKey, "Tool", R"(%localappdata%\Tool\t.exe)");
  Text(HKEY_USERS, hive + RunKey, "Ctf", R"(%windir%\system32\ctfmon.exe)");
  // Not the session user's.
  Text(HKEY_CURRENT_USER, RunKey, "Mine", R"(C:\mine.exe)");

  LogCapture log;
  std::vector<std::string> paths;
  collector_.GetAutoRunExePaths("bob", paths);
  const std::vector<std::string> once = {R"(C:\Program Files\A\a.exe)",
                                         R"(C:\Users/bob/AppData\Local\Tool\t.exe)",
                                         R"(C:\once.exe)", R"(c:\windows\system32\ctfmon.exe)"};
  EXPECT_EQ(paths, once);

  std::vector<std::string> keys_read;
  for (const LogCapture::Line& line : log.lines()) {
    if (line.message.rfind("begin path ", 0) == 0) keys_read.push_back(line.message.substr(11));
  }
  EXPECT_EQ(keys_read, (std::vector<std::string>{RunKey, RunOnceKey, RunOnceKey, RunKey}));

  // Each call appends its own set.
  collector_.GetAutoRunExePaths("bob", paths);
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(paths, twice);
}

}  // namespace
