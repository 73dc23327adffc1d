#include "sys_collector/HostSystemInfoCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/RuntimeFolders.h"
#include "platform/WindowsFolders.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TaskFolderFixture.h"
#include "support/TempDir.h"

namespace {

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

class HostSystemInfoCollectorTasksTest : public ::testing::Test {
 protected:
  ~HostSystemInfoCollectorTasksTest() override { WindowsFolders::Install(WindowsFolders()); }

  TempDir tmp_;
  ScopedRuntimeFolders runtime_{tmp_.path()};
  HostSystemInfoCollector collector_;
};

TEST_F(HostSystemInfoCollectorTasksTest, FirstCommandOfEveryTaskBelowTheTaskFolder) {
  // The default table puts the task folder into the state folder.
  const std::string folder = RuntimeFolders::StateDir() + "/tasks";
  WriteTaskFolderFixture(folder);
  std::vector<std::string> paths;
  std::vector<std::string> commands;
  for (const TaskFixtureFile& file : TaskFixtureFiles()) {
    paths.push_back(folder + "/" + file.path);
    if (!file.command.empty()) commands.push_back(file.command);
  }

  LogCapture log;
  EXPECT_EQ(Sorted(collector_.GetWinTaskFiles()), Sorted(paths));
  EXPECT_EQ(Sorted(collector_.GetWinTaskProcesses()), Sorted(commands));
  for (const std::string& path : paths) {
    EXPECT_EQ(log.Count(KORVA_LOG_DEBUG, "[WinTask] Task file " + path + "."), 1u) << path;
  }
  // Files passed over leave no line of their own.
  EXPECT_EQ(log.lines().size(), paths.size()) << log.Dump();
}

TEST_F(HostSystemInfoCollectorTasksTest, MissingTaskFolderGivesNothingSilently) {
  WindowsFolders folders;
  folders.tasks = tmp_.Sub("no-tasks");
  WindowsFolders::Install(folders);
  LogCapture log;
  EXPECT_TRUE(collector_.GetWinTaskFiles().empty());
  EXPECT_TRUE(collector_.GetWinTaskProcesses().empty());
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

TEST_F(HostSystemInfoCollectorTasksTest, RecentFolderOnlyWhenItExists) {
  WindowsFolders folders;
  folders.users = tmp_.Sub("home");
  WindowsFolders::Install(folders);
  std::filesystem::create_directories(tmp_.Sub("home/alice/.local/share/RecentDocuments"));

  LogCapture log;
  std::vector<std::string> dirs{"kept"};
  collector_.GetRecentUsed("alice", dirs);
  EXPECT_EQ(dirs, (std::vector<std::string>{"kept",
                                            tmp_.Sub("home/alice/.local/share/RecentDocuments/")}));
  EXPECT_TRUE(log.lines().empty()) << log.Dump();

  collector_.GetRecentUsed("bob", dirs);
  collector_.GetRecentUsed("", dirs);
  EXPECT_EQ(dirs.size(), 2u);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Recent used folder doesn't exist, path " +
                                          tmp_.Sub("home/bob/.local/share/RecentDocuments/") + "."))
      << log.Dump();
  // No home folder: nothing relative to the current folder is tried.
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                      "Recent used folder doesn't exist, path .local/share/RecentDocuments/."))
      << log.Dump();
}

}  // namespace
