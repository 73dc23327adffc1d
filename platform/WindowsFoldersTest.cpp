#include "platform/WindowsFolders.h"

#include <gtest/gtest.h>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

TEST(WindowsFoldersTest, DefaultsAndAnInstalledTable) {
  TempDir root;
  ScopedRuntimeFolders folders(root.path());
  WindowsFolders current = WindowsFolders::Current();
  EXPECT_EQ(current.users, "/home");
  EXPECT_EQ(current.windows, "/");
  EXPECT_EQ(current.system32, "/usr/bin/");
  EXPECT_EQ(current.temp, ".cache/");
  // The tasks folder follows the state folder.
  EXPECT_EQ(current.tasks, root.path() + "/state/tasks");

  WindowsFolders windows;
  windows.users = "D:\\Users";
  windows.tasks = "D:\\Windows\\System32\\Tasks";
  WindowsFolders::Install(windows);
  EXPECT_EQ(WindowsFolders::Current().users, "D:\\Users");
  EXPECT_EQ(WindowsFolders::Current().tasks, "D:\\Windows\\System32\\Tasks");
  WindowsFolders::Install(WindowsFolders());
  EXPECT_EQ(WindowsFolders::Current().users, "/home");
}

}  // namespace
