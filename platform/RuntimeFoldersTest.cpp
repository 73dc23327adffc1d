#include "platform/RuntimeFolders.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <string>

#include "platform/LastError.h"
#include "platform/UserToken.h"
#include "support/ProgramRun.h"
#include "support/RootOnly.h"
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

// Another account makes a folder at `path` (a child as that account that
// makes system calls only); the errno of its mkdir, 0 when it succeeded.
int MkdirAs(uid_t uid, const std::string& path) {
  const char* folder = path.c_str();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(255);
    _exit(mkdir(folder, 0777) == 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A session without $XDG_RUNTIME_DIR gets a run folder made for its account
// in root's: the name in /tmp it would use otherwise may be another
// account's already, while in root's folder no other account can make it
// first, nor enter it.
TEST(RuntimeFoldersTest, TheUserRunFolderIsMadeInRootsOwnAndOnlyItsAccountMayUseIt) {
  KORVA_REQUIRE_ROOT("folders of other accounts");
  constexpr uid_t kUser = 65534;
  constexpr uid_t kSquatter = 1;
  TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const std::string run = tmp.Sub("run");
  ScopedEnv env("KORVA_RUN_DIR", run);
  ASSERT_EQ(RuntimeFolders::EnsureRunDir(), run);
  // The squatter's own session came first; its account cannot make the
  // user's folder before the user's session does.
  ASSERT_EQ(RuntimeFolders::EnsureUserRunDir(kSquatter, kSquatter), run + "/users/1");
  const std::string mine = run + "/users/65534";
  EXPECT_EQ(MkdirAs(kSquatter, mine), EACCES);
  ASSERT_EQ(RuntimeFolders::EnsureUserRunDir(kUser, kUser), mine);
  struct stat st;
  ASSERT_EQ(lstat((run + "/users").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 022, 0u);
  ASSERT_EQ(lstat(mine.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The account takes its lock there; the squatter cannot even look in.
  const std::string lock = mine + "/KorvaFrameworkProcessMutexui.lock";
  EXPECT_EQ(RunProgram({"flock", "-n", lock, "true"}, UserToken::ForUid(kUser)).exit_code, 0);
  EXPECT_NE(RunProgram({"flock", "-n", lock, "true"}, UserToken::ForUid(kSquatter)).exit_code, 0);

  // Made again (a later session): still the account's own, also when it
  // was left with other rights; a link in its place is not followed.
  ASSERT_EQ(chmod(mine.c_str(), 0777), 0);
  ASSERT_EQ(RuntimeFolders::EnsureUserRunDir(kUser, kUser), mine);
  ASSERT_EQ(lstat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(rmdir(mine.c_str()), 0);
  const std::string elsewhere = tmp.Sub("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), mine.c_str()), 0);
  EXPECT_EQ(RuntimeFolders::EnsureUserRunDir(kUser, kUser), "");
  ASSERT_EQ(lstat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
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
