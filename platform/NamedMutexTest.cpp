#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/LastError.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

TEST(NamedMutexTest, OneHolderPerNameUntilReleased) {
  TempDir tmp;
  ScopedRuntimeFolders folders(tmp.path());
  NamedMutex first, second, other;
  EXPECT_EQ(first.Acquire("Global\\KorvaTest"), ERROR_SUCCESS);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(second.Acquire("Global\\KorvaTest"), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(first.Acquire("Global\\KorvaTest"), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(other.Acquire("Global\\KorvaOther"), ERROR_SUCCESS);

  first.Release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.Acquire("Global\\KorvaTest"), ERROR_SUCCESS);
  EXPECT_EQ(access(tmp.Sub("run/locks/KorvaTest.lock").c_str(), F_OK), 0);
  // Without the prefix the name is the account's own.
  NamedMutex local;
  EXPECT_EQ(local.Acquire("KorvaTest"), ERROR_SUCCESS);
  EXPECT_EQ(access(tmp.Sub("run/KorvaTest.lock").c_str(), F_OK), 0);
}

// Whether a process running as `uid` finds `name` taken.
bool TakenFor(uid_t uid, gid_t gid, const std::string& name) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    NamedMutex mutex;
    _exit(mutex.Acquire(name) == ERROR_ALREADY_EXISTS ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Root's names live where no other account can reach: another account
// neither finds them taken nor can take them first, and what it planted
// under the name (a FIFO, a file of its own) is refused without a wait.
TEST(NamedMutexTest, AnotherAccountCanNeitherSeeNorSquatRootsNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take a name as another account";
  TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  ScopedRuntimeFolders folders(tmp.path());
  NamedMutex held;
  ASSERT_EQ(held.Acquire("Global\\KorvaUi"), ERROR_SUCCESS);
  ASSERT_TRUE(held.WriteHolderNote("pid 42"));
  struct stat st;
  ASSERT_EQ(stat(tmp.Sub("run/locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(tmp.Sub("run/locks/KorvaUi.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(TakenFor(65534, 65534, "Global\\KorvaUi"));
  NamedMutex second;
  EXPECT_EQ(second.Acquire("Global\\KorvaUi"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(second.holder_note(), "pid 42");
  held.Release();

  ASSERT_EQ(mkfifo(tmp.Sub("run/locks/Fifo.lock").c_str(), 0666), 0);
  ASSERT_EQ(close(open(tmp.Sub("run/locks/Theirs.lock").c_str(), O_CREAT | O_WRONLY, 0666)), 0);
  ASSERT_EQ(chown(tmp.Sub("run/locks/Theirs.lock").c_str(), 65534, 65534), 0);
  for (const char* name : {"Global\\Fifo", "Global\\Theirs"}) {
    NamedMutex mutex;
    EXPECT_EQ(mutex.Acquire(name), ERROR_ACCESS_DENIED) << name;
  }
}

TEST(NamedMutexTest, RefusesNamesThatLeaveTheRunFolder) {
  TempDir tmp;
  ScopedRuntimeFolders folders(tmp.path());
  for (const char* name : {"", "Global\\", "Global\\a\\b", "a/b", "Global\\..", "x..y",
                           "Local\\x", "../escape"}) {
    NamedMutex mutex;
    EXPECT_EQ(mutex.Acquire(name), ERROR_INVALID_NAME) << name;
  }
}

TEST(NamedMutexTest, RefusesALinkInPlaceOfTheLockFile) {
  TempDir tmp;
  ScopedRuntimeFolders folders(tmp.path());
  ASSERT_EQ(symlink(tmp.Sub("elsewhere").c_str(), tmp.Sub("run/Planted.lock").c_str()), 0);
  NamedMutex mutex;
  EXPECT_EQ(mutex.Acquire("Planted"), ERROR_ACCESS_DENIED);
  EXPECT_NE(access(tmp.Sub("elsewhere").c_str(), F_OK), 0);
}

TEST(NamedMutexTest, RefusesARunFolderOthersCanWrite) {
  TempDir tmp;
  ScopedRuntimeFolders folders(tmp.path());
  ASSERT_EQ(chmod(tmp.Sub("run").c_str(), 0777), 0);
  NamedMutex mutex;
  EXPECT_EQ(mutex.Acquire("Open"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(mutex.Acquire("Global\\Open"), ERROR_ACCESS_DENIED);
  // Nor a locks folder others can write in a sound run folder.
  ASSERT_EQ(chmod(tmp.Sub("run").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(tmp.Sub("run/locks").c_str(), 0700), 0);
  ASSERT_EQ(chmod(tmp.Sub("run/locks").c_str(), 0777), 0);
  EXPECT_EQ(mutex.Acquire("Global\\Open"), ERROR_ACCESS_DENIED);
}

}  // namespace
