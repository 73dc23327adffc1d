#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace {

gid_t GroupOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_gid : static_cast<gid_t>(-1);
}

class AtomicFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string path_ = dir_.Sub("secret");
};

}  // namespace

TEST_F(AtomicFileTest, ReplaceWithModeSetsModeAndGroupWhateverTheOldFileHad) {
  WriteFileBytes(path_, "old content");
  chmod(path_.c_str(), 0666);

  ASSERT_TRUE(AtomicFile::ReplaceWithMode(path_, "new", 0640, getegid()));
  EXPECT_EQ(ReadFileBytes(path_), "new");
  EXPECT_EQ(PermissionsOf(path_), 0640);
  EXPECT_EQ(GroupOf(path_), getegid());

  // Group and world write never survive, and nothing is left beside it.
  ASSERT_TRUE(AtomicFile::ReplaceWithMode(path_, "again", 0666, AtomicFile::kDefaultGroup));
  EXPECT_EQ(PermissionsOf(path_), 0644);
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"secret"});
}

TEST_F(AtomicFileTest, ReplaceWithModeFailsInAMissingFolderAndLeavesNothing) {
  errno = 0;
  EXPECT_FALSE(AtomicFile::ReplaceWithMode(dir_.Sub("none/secret"), "x", 0600,
                                           AtomicFile::kDefaultGroup));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(FolderEntries(dir_.path()).empty());
}

TEST_F(AtomicFileTest, CreateNewNeverReplaces) {
  ASSERT_TRUE(AtomicFile::CreateNew(path_, "first", 0600));
  EXPECT_EQ(PermissionsOf(path_), 0600);

  errno = 0;
  EXPECT_FALSE(AtomicFile::CreateNew(path_, "second", 0600));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileBytes(path_), "first");
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"secret"});
}

TEST_F(AtomicFileTest, OfConcurrentCreatorsExactlyOneWins) {
  constexpr int kCreators = 8;
  std::vector<int> won(kCreators, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreators; ++i) {
    threads.emplace_back([&, i] {
      won[i] = AtomicFile::CreateNew(path_, std::string(4096, static_cast<char>('a' + i)), 0600);
    });
  }
  for (auto& thread : threads) thread.join();

  int winners = 0;
  for (int i = 0; i < kCreators; ++i) {
    if (!won[i]) continue;
    ++winners;
    EXPECT_EQ(ReadFileBytes(path_), std::string(4096, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"secret"});
}
