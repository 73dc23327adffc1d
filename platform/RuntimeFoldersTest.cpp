#include "platform/RuntimeFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/LastError.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

TEST(RuntimeFoldersTest, EnsureRunDirMakesTheFolderAndChecksWhoMayWriteIt) {
  TempDir tmp;
  const std::string run = tmp.Sub("run");
  ScopedEnv env("KORVA_RUN_DIR", run);
  EXPECT_EQ(RuntimeFolders::EnsureRunDir(), run);
  struct stat st;
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 022, 0u);
  EXPECT_EQ(RuntimeFolders::EnsureRunDir(), run);  // again: already there

  ASSERT_EQ(chmod(run.c_str(), 0775), 0);
  EXPECT_EQ(RuntimeFolders::EnsureRunDir(), "");
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_EQ(rmdir(run.c_str()), 0);
  ASSERT_EQ(symlink(tmp.path().c_str(), run.c_str()), 0);
  EXPECT_EQ(RuntimeFolders::EnsureRunDir(), "");

  if (geteuid() == 0) {  // only root can give a folder away
    const std::string foreign = tmp.Sub("foreign");
    ScopedEnv other("KORVA_RUN_DIR", foreign);
    ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(RuntimeFolders::EnsureRunDir(), "");
  }
}

TEST(RuntimeFoldersTest, SystemRootIsAPrefix) {
  {
    ScopedEnv env("KORVA_SYSTEM_ROOT", "");
    EXPECT_EQ(RuntimeFolders::SystemRoot(), "");
  }
  ScopedEnv env("KORVA_SYSTEM_ROOT", "/tmp/fixture//");
  EXPECT_EQ(RuntimeFolders::SystemRoot(), "/tmp/fixture");
}

}  // namespace
