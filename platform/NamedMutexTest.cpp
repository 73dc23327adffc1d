#include "platform/NamedMutex.h"

#include <sys/stat.h>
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
  // The prefix maps onto the same lock file.
  EXPECT_EQ(second.Acquire("KorvaTest"), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(first.Acquire("Global\\KorvaTest"), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(other.Acquire("Global\\KorvaOther"), ERROR_SUCCESS);

  first.Release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.Acquire("Global\\KorvaTest"), ERROR_SUCCESS);
  EXPECT_EQ(access(tmp.Sub("run/KorvaTest.lock").c_str(), F_OK), 0);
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
  EXPECT_EQ(mutex.Acquire("Global\\Planted"), ERROR_ACCESS_DENIED);
  EXPECT_NE(access(tmp.Sub("elsewhere").c_str(), F_OK), 0);
}

TEST(NamedMutexTest, RefusesARunFolderOthersCanWrite) {
  TempDir tmp;
  ScopedRuntimeFolders folders(tmp.path());
  ASSERT_EQ(chmod(tmp.Sub("run").c_str(), 0777), 0);
  NamedMutex mutex;
  EXPECT_EQ(mutex.Acquire("Global\\Open"), ERROR_ACCESS_DENIED);
}

}  // namespace
