// FileUtils: copying files and trees, and moving files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "file/FileUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class FileUtilsCopyTest : public ::testing::Test {
 protected:
  TempDir dir_;
  FileUtils files_;
  std::string error_;
};

TEST_F(FileUtilsCopyTest, CopyTargetFileKeepsContentAndPermissions) {
  WriteFileBytes(dir_.Sub("src"), "content");
  chmod(dir_.Sub("src").c_str(), 0600);
  WriteFileBytes(dir_.Sub("dst"), "a longer older content");
  ASSERT_TRUE(files_.CopyTargetFile(dir_.Sub("src"), dir_.Sub("dst"), error_, "640"));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("dst")), "content");
  EXPECT_EQ(PermissionsOf(dir_.Sub("dst")), 0600);

  EXPECT_FALSE(files_.CopyTargetFile(dir_.Sub("src"), dir_.Sub("src"), error_, ""));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("src")), "content");
  EXPECT_FALSE(files_.CopyTargetFile(dir_.Sub("missing"), dir_.Sub("x"), error_, ""));
  EXPECT_EQ(error_, "2");
  EXPECT_FALSE(files_.CopyTargetFile(dir_.Sub("src"), dir_.Sub("no/x"), error_, ""));
  EXPECT_FALSE(files_.CopyTargetFile("", dir_.Sub("x"), error_, ""));

  EXPECT_FALSE(files_.CopyTargetFileWithRetry(dir_.Sub("src"), dir_.Sub("once"), 1));
  EXPECT_FALSE(fs::exists(dir_.Sub("once")));
  EXPECT_TRUE(files_.CopyTargetFileWithRetry(dir_.Sub("src"), dir_.Sub("twice"), 3));
}

TEST_F(FileUtilsCopyTest, TreeCopyRules) {
  fs::create_directories(dir_.Sub("Data"));
  fs::create_directories(dir_.Sub("data"));
  fs::create_directories(dir_.Sub("data/sub"));
  fs::create_directories(dir_.Sub("data2"));
  WriteFileBytes(dir_.Sub("file"), "f");
  fs::create_directory_symlink(dir_.Sub("data2"), dir_.Sub("link"));
  struct Case {
    std::string source;
    std::string target;
    int code;
  } cases[] = {
      {dir_.Sub("Data"), dir_.Sub("data"), -18},  {dir_.Sub("data"), dir_.Sub("file"), -17},
      {dir_.Sub("data"), dir_.Sub("link"), -16},  {dir_.Sub("data"), dir_.Sub("missing"), 3},
      {dir_.Sub("missing"), dir_.Sub("data"), 3}, {dir_.Sub("data"), dir_.Sub("data2"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files_.CheckIfCopyDirToDirLegal(c.source, c.target), c.code) << c.target;
  }
  EXPECT_EQ(files_.CopyFilesInDirToOtherDirRecursive(dir_.Sub("data"), dir_.Sub("data/sub"), ""),
            -19);
  EXPECT_EQ(files_.CopyFilesInDirToOtherDirRecursive(dir_.Sub("data"), dir_.Sub("data2"), ""),
            -19);
  EXPECT_EQ(files_.CopyFilesInDirToOtherDirRecursive(dir_.Sub("data"), dir_.Sub("file"), ""), -17);
}

TEST_F(FileUtilsCopyTest, TreeCopyKeepsLinksAsLinksAndSkipsFolderLinks) {
  const std::string src = dir_.Sub("src");
  fs::create_directories(src + "/a/b");
  fs::create_directories(dir_.Sub("outside"));
  WriteFileBytes(dir_.Sub("outside/secret"), "secret");
  WriteFileBytes(src + "/top.txt", "new top");
  WriteFileBytes(src + "/a/b/deep.txt", "deep");
  fs::create_directory_symlink(dir_.Sub("outside"), src + "/a/dirlink");
  fs::create_symlink(dir_.Sub("outside/secret"), src + "/filelink");
  const std::string dst = dir_.Sub("dst");
  fs::create_directories(dst);
  WriteFileBytes(dst + "/top.txt", "old top");
  WriteFileBytes(dst + "/kept.txt", "kept");

  ASSERT_EQ(files_.CopyFilesInDirToOtherDirRecursive(src, dst, "640"), 0);
  EXPECT_EQ(ReadFileBytes(dst + "/top.txt"), "new top");
  EXPECT_EQ(ReadFileBytes(dst + "/kept.txt"), "kept");
  EXPECT_EQ(ReadFileBytes(dst + "/a/b/deep.txt"), "deep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "/a/dirlink")));
  ASSERT_TRUE(fs::is_symlink(dst + "/filelink"));
  EXPECT_EQ(fs::read_symlink(dst + "/filelink"), dir_.Sub("outside/secret"));
  EXPECT_EQ(FolderEntries(dir_.Sub("outside")), std::vector<std::string>{"secret"});

  // One level only: files of the top folder, no subfolders.
  const std::string flat = dir_.Sub("flat");
  fs::create_directories(flat);
  ASSERT_EQ(files_.CopyFilesInDirToOtherDir(src, flat, ""), 0);
  EXPECT_EQ(FolderEntries(flat), (std::vector<std::string>{"filelink", "top.txt"}));
  EXPECT_EQ(files_.CopyFilesInDirToOtherDir(src, dir_.Sub("missing"), ""), 3);
}

TEST_F(FileUtilsCopyTest, TreeCopyNeverWritesThroughATargetLink) {
  const std::string src = dir_.Sub("src");
  fs::create_directories(src + "/sub");
  WriteFileBytes(src + "/sub/f", "payload");
  const std::string dst = dir_.Sub("dst");
  fs::create_directories(dst);
  fs::create_directories(dir_.Sub("outside"));
  fs::create_directory_symlink(dir_.Sub("outside"), dst + "/sub");

  EXPECT_NE(files_.CopyFilesInDirToOtherDirRecursive(src, dst, ""), 0);
  EXPECT_TRUE(FolderEntries(dir_.Sub("outside")).empty());
}

TEST_F(FileUtilsCopyTest, MoveIntoMissingFolderOrOntoAFolderFails) {
  WriteFileBytes(dir_.Sub("src"), "s");
  EXPECT_FALSE(files_.MoveTargetFile(dir_.Sub("src"), dir_.Sub("no/dst"), error_));
  EXPECT_EQ(error_, "3");
  fs::create_directory(dir_.Sub("folder"));
  EXPECT_FALSE(files_.MoveTargetFile(dir_.Sub("src"), dir_.Sub("folder"), error_));
  EXPECT_EQ(error_, "3");

  WriteFileBytes(dir_.Sub("dst"), "old");
  ASSERT_TRUE(files_.MoveTargetFile(dir_.Sub("src"), dir_.Sub("dst"), error_));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("dst")), "s");
  EXPECT_FALSE(fs::exists(dir_.Sub("src")));

  EXPECT_FALSE(files_.MoveTargetFile(dir_.Sub("gone"), dir_.Sub("dst"), error_));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("dst")), "s");
}

// A folder on another file system than the temporary folder, so that moves
// between the two cannot be renames.
class OtherFileSystemDir {
 public:
  OtherFileSystemDir() {
    char pattern[] = "/dev/shm/korva-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~OtherFileSystemDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool SameDevice(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

class SourceStaysFileUtils : public FileUtils {
 public:
  bool RemoveFile(const std::string&, std::string& error) override {
    error = "5";
    return false;
  }
};

TEST_F(FileUtilsCopyTest, MoveAcrossFileSystemsKeepsTheOldTargetOnFailure) {
  OtherFileSystemDir other;
  if (other.path().empty() || SameDevice(other.path(), dir_.path())) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string source = other.path() + "/src";
  WriteFileBytes(source, "moved content");
  WriteFileBytes(dir_.Sub("dst"), "old target");

  SourceStaysFileUtils stuck;
  EXPECT_FALSE(stuck.ForceMoveFile(source, dir_.Sub("dst"), error_));
  EXPECT_EQ(error_, "5");
  EXPECT_EQ(ReadFileBytes(dir_.Sub("dst")), "old target");
  EXPECT_EQ(ReadFileBytes(source), "moved content");
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"dst"});

  LogCapture log;
  ASSERT_TRUE(files_.ForceMoveFile(source, dir_.Sub("dst"), error_)) << error_;
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Force remove file success, file: " + source));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("dst")), "moved content");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"dst"});
}

TEST_F(FileUtilsCopyTest, AMoveOntoAFolderKeepsTheSource) {
  OtherFileSystemDir other;
  for (const std::string& folder : {dir_.path(), other.path()}) {
    if (folder.empty()) continue;
    const std::string source = folder + "/src";
    WriteFileBytes(source, "kept");
    fs::create_directories(dir_.Sub("folder"));
    EXPECT_FALSE(files_.ForceMoveFile(source, dir_.Sub("folder"), error_)) << folder;
    EXPECT_EQ(error_, "5");
    EXPECT_EQ(ReadFileBytes(source), "kept");
    EXPECT_TRUE(fs::is_empty(dir_.Sub("folder")));
    fs::remove(source);
  }
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"folder"});
}

}  // namespace
