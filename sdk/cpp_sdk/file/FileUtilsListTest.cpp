// FileUtils: listing folders, walking trees, counting and adding up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/StringOperation.h"
#include "file/FileUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

template <typename Container>
std::vector<std::string> Sorted(const Container& items) {
  std::vector<std::string> out(items.begin(), items.end());
  std::sort(out.begin(), out.end());
  return out;
}

// root/        a.txt (3 bytes), b.log (5 bytes), s1/, s2/, ldir -> outside, lfile -> a.txt
// root/s1/     c.txt (7 bytes), deep/d.log (11 bytes)
// outside/     x.txt, y.txt (never reached through ldir)
class FileUtilsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Root() + "/s1/deep");
    fs::create_directories(Root() + "/s2");
    fs::create_directories(dir_.Sub("outside"));
    WriteFileBytes(Root() + "/a.txt", "aaa");
    WriteFileBytes(Root() + "/b.log", "bbbbb");
    WriteFileBytes(Root() + "/s1/c.txt", "ccccccc");
    WriteFileBytes(Root() + "/s1/deep/d.log", "ddddddddddd");
    WriteFileBytes(dir_.Sub("outside/x.txt"), "x");
    WriteFileBytes(dir_.Sub("outside/y.txt"), "y");
    fs::create_directory_symlink(dir_.Sub("outside"), Root() + "/ldir");
    fs::create_symlink(Root() + "/a.txt", Root() + "/lfile");
  }
  std::string Root() const { return dir_.Sub("root"); }
  std::string R(const std::string& rel) const { return Root() + "/" + rel; }

  TempDir dir_;
  FileUtils files_;
};

TEST_F(FileUtilsListTest, ListsOneFolder) {
  EXPECT_EQ(Sorted(files_.GetAllFilesInDir(Root())),
            (std::vector<std::string>{R("a.txt"), R("b.log"), R("lfile")}));
  EXPECT_TRUE(files_.GetAllFilesInDir("").empty());
  EXPECT_TRUE(files_.GetAllFilesInDir(dir_.Sub("missing")).empty());

  std::vector<std::string> listed;
  files_.GetFilesInDir(Root() + "//", listed);
  EXPECT_EQ(Sorted(listed), (std::vector<std::string>{R("a.txt"), R("b.log"), R("lfile")}));
  listed.clear();
  files_.GetFilesInDir(R("a.txt"), listed);
  EXPECT_EQ(listed, std::vector<std::string>{R("a.txt")});

  std::vector<std::shared_ptr<FileAccessInfo>> infos;
  files_.GetFilesInfoInDir(R("s1"), infos);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]->path, R("s1/c.txt"));
  EXPECT_EQ(infos[0]->fd, -1);

  std::vector<std::string> dirs;
  files_.GetSubDirectories(Root(), dirs, 1);
  EXPECT_EQ(Sorted(dirs), (std::vector<std::string>{R("ldir/"), R("s1/"), R("s2/")}));
  ThreadSafeQueue<std::string> queue;
  files_.GetSubDirList(Root() + "/", queue);
  std::vector<std::string> queued;
  while (auto item = queue.try_pop()) queued.push_back(*item);
  EXPECT_EQ(Sorted(queued), (std::vector<std::string>{R("ldir"), R("s1"), R("s2")}));

  EXPECT_EQ(files_.GetDirectorySize(Root()), 3u + 5u + 3u);
  EXPECT_TRUE(files_.IsDirectoryEmpty(R("s2")));
  EXPECT_TRUE(files_.IsDirectoryEmpty(dir_.Sub("missing")));
  EXPECT_FALSE(files_.IsDirectoryEmpty(R("s1")));
}

TEST_F(FileUtilsListTest, CollectsTheTreeWithoutEnteringLinks) {
  std::list<std::string> all;
  files_.GetAllFilesRecursive(Root(), all, "");
  EXPECT_EQ(Sorted(all), (std::vector<std::string>{R("a.txt"), R("b.log"), R("s1/c.txt"),
                                                   R("s1/deep/d.log")}));

  std::list<std::string> ordered;
  files_.GetAllFilesRecursive(Root(), ordered, ".log");
  ASSERT_EQ(ordered.size(), 4u);
  std::vector<std::string> last_two(std::next(ordered.begin(), 2), ordered.end());
  EXPECT_EQ(Sorted(last_two), (std::vector<std::string>{R("b.log"), R("s1/deep/d.log")}));

  std::list<std::string> none;
  files_.GetAllFilesRecursive(dir_.Sub("missing"), none, "");
  EXPECT_TRUE(none.empty());
}

TEST_F(FileUtilsListTest, CountsAndAddsUpWithoutLinks) {
  std::string error;
  EXPECT_EQ(files_.GetFileNumberByPath(Root(), error, nullptr, nullptr), 4u);
  EXPECT_EQ(error, "");
  EXPECT_EQ(files_.GetFolderSize(Root(), nullptr), 3u + 5u + 7u + 11u);
  EXPECT_EQ(files_.GetFolderSize(R("a.txt"), nullptr), 0u);
  EXPECT_EQ(files_.GetFolderSize(dir_.Sub("missing"), nullptr), 0u);

  EXPECT_EQ(files_.GetFileNumberByPath(R("a.txt"), error, nullptr, nullptr), 1u);
  EXPECT_EQ(files_.GetFileNumberByPath(R("ldir"), error, nullptr, nullptr), 1u);
  EXPECT_EQ(error, "target is SymbolicLinkPath");
  EXPECT_EQ(files_.GetFileNumberByPath(dir_.Sub("missing"), error, nullptr, nullptr), 0u);
  EXPECT_EQ(error, "target is nonexistent");

  auto skip_s1 = [&](const std::string& path) { return path == R("s1"); };
  EXPECT_EQ(files_.GetFileNumberByPath(Root(), error, nullptr, skip_s1), 2u);
  EXPECT_EQ(files_.GetFileNumberByPath(R("s1"), error, nullptr, skip_s1), 0u);
  EXPECT_EQ(files_.GetFileNumberByPath({Root(), R("s1"), dir_.Sub("outside")}, nullptr, nullptr),
            4u + 2u + 2u);
}

TEST_F(FileUtilsListTest, StopFlagEndsTheWalk) {
  LogCapture log;
  auto stop = std::make_shared<std::atomic<bool>>(true);
  TraverseStats stats;
  stats.countFiles = true;
  files_.TraverseFolderRecursively(StringOperation::Utf8ToWString(Root()), stats, stop, nullptr);
  EXPECT_EQ(stats.fileCount, 0u);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "TraverseFolderRecursively: exit"));
  EXPECT_EQ(files_.GetFolderSize(Root(), stop), 0u);
  EXPECT_EQ(files_.GetFileNumberByPath({Root()}, stop, nullptr), 0u);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Exit GetFileNumberByPath"));

  // Set from inside the walk (as another thread would): the first folder
  // asked about stops it, and what was counted so far is returned.
  stop->store(false);
  auto stop_at_first_folder = [&](const std::string& path) {
    if (path != Root()) stop->store(true);
    return false;
  };
  std::string error;
  EXPECT_LT(files_.GetFileNumberByPath(Root(), error, stop, stop_at_first_folder), 4u);
}

}  // namespace
