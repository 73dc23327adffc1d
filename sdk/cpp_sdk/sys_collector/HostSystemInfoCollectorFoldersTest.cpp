#include "sys_collector/HostSystemInfoCollector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/WindowsFolders.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

class HostSystemInfoCollectorFoldersTest : public ::testing::Test {
 protected:
  ~HostSystemInfoCollectorFoldersTest() override { WindowsFolders::Install(WindowsFolders()); }

  TempDir tmp_;
  HostSystemInfoCollector collector_;
};

TEST_F(HostSystemInfoCollectorFoldersTest, SystemFoldersFollowTheTable) {
  LogCapture log;
  std::vector<std::string> dirs{"kept"};
  collector_.GetSystemDir(dirs);
  EXPECT_EQ(dirs, (std::vector<std::string>{"kept", "/usr/lib/", "/usr/bin/"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "HostSystemInfoCollector::GetSystemDir"));

  WindowsFolders windows;
  windows.system = "D:\\Windows\\System\\";
  windows.system32 = "D:\\Windows\\System32\\";
  WindowsFolders::Install(windows);
  collector_.GetSystemDir(dirs);
  EXPECT_EQ(dirs, (std::vector<std::string>{"kept", "/usr/lib/", "/usr/bin/",
                                            "D:\\Windows\\System\\", "D:\\Windows\\System32\\"}));
}

TEST_F(HostSystemInfoCollectorFoldersTest, TempFolderOnlyWhenItExists) {
  WindowsFolders folders;
  folders.users = tmp_.Sub("home");
  WindowsFolders::Install(folders);
  std::filesystem::create_directories(tmp_.Sub("home/alice/.cache"));

  LogCapture log;
  std::vector<std::string> dirs{"kept"};
  collector_.GetTempDir("alice", dirs);
  EXPECT_EQ(dirs, (std::vector<std::string>{"kept", tmp_.Sub("home/alice/.cache/")}));

  collector_.GetTempDir("bob", dirs);
  collector_.GetTempDir("", dirs);
  EXPECT_EQ(dirs.size(), 2u);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                      "Temp folder doesn't exist, path " + tmp_.Sub("home/bob/.cache/") + "."))
      << log.Dump();
  // No home folder: nothing relative to the current folder is tried.
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Temp folder doesn't exist, path .cache/.")) << log.Dump();
}

}  // namespace
