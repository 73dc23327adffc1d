// FileUtils: removing files and trees, and removal at the next boot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "file/FileUtils.h"
#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class FileUtilsRemoveTest : public ::testing::Test {
 protected:
  // tree/ f, ro (read-only), sub/g, dirlink -> outside, filelink -> outside/keep
  void MakeTree() {
    fs::create_directories(dir_.Sub("tree/sub"));
    fs::create_directories(dir_.Sub("outside/inner"));
    WriteFileBytes(dir_.Sub("outside/keep"), "keep");
    WriteFileBytes(dir_.Sub("outside/inner/keep2"), "keep");
    WriteFileBytes(dir_.Sub("tree/f"), "f");
    WriteFileBytes(dir_.Sub("tree/ro"), "ro");
    chmod(dir_.Sub("tree/ro").c_str(), 0400);
    WriteFileBytes(dir_.Sub("tree/sub/g"), "g");
    fs::create_directory_symlink(dir_.Sub("outside"), dir_.Sub("tree/dirlink"));
    fs::create_symlink(dir_.Sub("outside/keep"), dir_.Sub("tree/filelink"));
  }
  void ExpectOutsideIntact() {
    EXPECT_EQ(ReadFileBytes(dir_.Sub("outside/keep")), "keep");
    EXPECT_EQ(ReadFileBytes(dir_.Sub("outside/inner/keep2")), "keep");
  }

  TempDir dir_;
  FileUtils files_;
  std::string error_;
};

TEST_F(FileUtilsRemoveTest, RemoveFile) {
  EXPECT_TRUE(files_.RemoveFile(dir_.Sub("missing"), error_));
  EXPECT_EQ(error_, "2");
  WriteFileBytes(dir_.Sub("ro"), "x");
  chmod(dir_.Sub("ro").c_str(), 0400);
  EXPECT_TRUE(files_.RemoveFile(dir_.Sub("ro"), error_));
  EXPECT_FALSE(fs::exists(dir_.Sub("ro")));
  fs::create_directory(dir_.Sub("folder"));
  EXPECT_FALSE(files_.RemoveFile(dir_.Sub("folder"), error_));
  EXPECT_TRUE(fs::exists(dir_.Sub("folder")));
}

TEST_F(FileUtilsRemoveTest, RemoveAllTakesLinksNotTheirTargets) {
  MakeTree();
  EXPECT_EQ(files_.RemoveAll(dir_.Sub("tree") + "/"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.Sub("tree"))));
  ExpectOutsideIntact();

  EXPECT_EQ(files_.RemoveAll(dir_.Sub("missing")), 0);
  EXPECT_TRUE(files_.RemoveDir(dir_.Sub("missing")));

  // A link named as the tree itself is removed as a link.
  fs::create_directory_symlink(dir_.Sub("outside"), dir_.Sub("toplink"));
  EXPECT_EQ(files_.RemoveAll(dir_.Sub("toplink")), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.Sub("toplink"))));
  ExpectOutsideIntact();

  WriteFileBytes(dir_.Sub("plain"), "p");
  EXPECT_EQ(files_.RemoveAll(dir_.Sub("plain")), -1);
  EXPECT_FALSE(files_.RemoveDir(dir_.Sub("plain")));
}

TEST_F(FileUtilsRemoveTest, RemoveFilesInDirKeepsTheFolder) {
  MakeTree();
  EXPECT_EQ(files_.RemoveFilesInDir(dir_.Sub("tree"), true), 0);
  EXPECT_TRUE(fs::is_directory(dir_.Sub("tree")));
  EXPECT_TRUE(FolderEntries(dir_.Sub("tree")).empty());
  ExpectOutsideIntact();
}

TEST_F(FileUtilsRemoveTest, RemovalAtBootIsATmpfilesLine) {
  const std::string conf = dir_.Sub("tmpfiles.d/delete.conf");
  ScopedEnv env("KORVA_TMPFILES_CONF", conf);
  const std::string odd = dir_.Sub("a b%n*[x]\\q\"z");
  WriteFileBytes(odd, "odd");
  WriteFileBytes(dir_.Sub("a bXn"), "glob would match this");

  ASSERT_TRUE(files_.RemoveFileDelayUntilReboot(odd, error_)) << error_;
  ASSERT_TRUE(files_.RemoveFileDelayUntilReboot(dir_.Sub("plain"), error_));
  EXPECT_EQ(ReadFileBytes(conf), "r \"" + dir_.path() + "/a b%%n\\\\*\\\\[x\\\\]\\\\\\\\q\\\"z\"\n" +
                                     "r \"" + dir_.Sub("plain") + "\"\n");
  EXPECT_EQ(PermissionsOf(conf), 0644);

  EXPECT_FALSE(files_.RemoveFileDelayUntilReboot(dir_.Sub("bad\nr /etc"), error_));
  EXPECT_EQ(error_, "123");
  EXPECT_FALSE(files_.RemoveFileDelayUntilReboot(dir_.Sub("tab\there"), error_));

  // What systemd-tmpfiles makes of the lines, where it is installed.
  if (std::system("command -v systemd-tmpfiles >/dev/null 2>&1") == 0) {
    ASSERT_EQ(std::system(("systemd-tmpfiles --remove '" + conf + "' >/dev/null 2>&1").c_str()), 0);
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_TRUE(fs::exists(dir_.Sub("a bXn")));
  }
}

}  // namespace
