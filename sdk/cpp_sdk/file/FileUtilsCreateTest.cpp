#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file/FileUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/ThreadAsNobody.h"

namespace {

class FileUtilsCreateTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LogCapture log_;
  FileUtils files_;
};

// A path of exactly `length` bytes below `root`, without a trailing
// separator, made of components of at most 50 bytes.
std::string PathOfLength(const std::string& root, size_t length) {
  std::string path = root;
  while (length - path.size() > 51) path += "/" + std::string(49, 'd');
  return path + "/" + std::string(length - path.size() - 1, 'e');
}

}  // namespace

TEST_F(FileUtilsCreateTest, CheckPathExists) {
  WriteFileBytes(dir_.Sub("file"), "x");
  const std::string too_long_name = dir_.Sub(std::string(300, 'n'));
  struct Case {
    std::string path;
    bool exists;
    uint32_t error;  // what the error out-parameter holds afterwards
  } cases[] = {
      {dir_.Sub("file"), true, 99},
      {dir_.path(), true, 99},
      {dir_.Sub("missing"), false, 2},
      {dir_.Sub("missing/deeper"), false, 2},
      {dir_.Sub("file/below"), false, 3},
      {"", false, 2},
      // Failures other than "not found" do not say the path is missing.
      {too_long_name, true, 99},
  };
  for (const Case& c : cases) {
    uint32_t error = 99;
    EXPECT_EQ(files_.CheckPathExists(c.path, error), c.exists) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(files_.CheckPathExists(c.path), c.exists) << c.path;
  }
}

TEST_F(FileUtilsCreateTest, CheckPathExistsAnswersTrueWhenAccessIsDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  ASSERT_EQ(mkdir(dir_.Sub("closed").c_str(), 0700), 0);
  WriteFileBytes(dir_.Sub("closed/file"), "x");
  chmod(dir_.path().c_str(), 0755);

  uint32_t error = 99;
  const std::optional<bool> exists = OnThreadAsNobody([&] {
    FileUtils files;
    return files.CheckPathExists(dir_.Sub("closed/file"), error);
  });
  EXPECT_EQ(exists, std::optional<bool>(true));
  EXPECT_EQ(error, 99u);
}

TEST_F(FileUtilsCreateTest, CreateDirMakesEveryMissingLevel) {
  const std::string path = dir_.Sub("a/b/c");
  EXPECT_EQ(files_.CreateDir(path, ""), 0);
  for (const char* level : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(PermissionsOf(dir_.Sub(level)), 0750) << level;
  }
  // An existing tree is left as it is, modes included.
  chmod(dir_.Sub("a/b").c_str(), 0700);
  EXPECT_EQ(files_.CreateDir(path + "/", "755"), 0);
  EXPECT_EQ(PermissionsOf(dir_.Sub("a/b")), 0700);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FileUtilsCreateTest, CreateDirLengthLimits) {
  EXPECT_EQ(files_.CreateDir("", ""), -1);

  // 256 bytes once the separator is added: created.
  const std::string fits = PathOfLength(dir_.path(), 255);
  ASSERT_EQ(fits.size(), 255u);
  EXPECT_EQ(files_.CreateDir(fits, ""), 0);
  EXPECT_TRUE(files_.CheckPathExists(fits));

  // 257 bytes: refused before anything is made.
  const std::string too_long = PathOfLength(dir_.Sub("x"), 256);
  ASSERT_EQ(too_long.size(), 256u);
  EXPECT_EQ(files_.CreateDir(too_long, ""), -1);
  EXPECT_FALSE(files_.CheckPathExists(dir_.Sub("x")));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FileUtilsCreateTest, CreateDirStopsAtALevelThatCannotBeMade) {
  ASSERT_EQ(mkdir(dir_.Sub("made").c_str(), 0700), 0);
  WriteFileBytes(dir_.Sub("made/blocker"), "x");
  EXPECT_EQ(files_.CreateDir(dir_.Sub("made/blocker/sub"), ""), 1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN,
                       "Create dir " + dir_.Sub("made/blocker/") + " failed ret: 1."));
}

TEST_F(FileUtilsCreateTest, CreateNewDirectory) {
  WriteFileBytes(dir_.Sub("file"), "keep");
  // An existing path, even a file, counts as done.
  EXPECT_TRUE(files_.CreateNewDirectory(dir_.Sub("file"), true, ""));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("file")), "keep");
  EXPECT_TRUE(log_.lines().empty());

  EXPECT_TRUE(files_.CreateNewDirectory(dir_.Sub("p/q"), false, ""));
  EXPECT_EQ(PermissionsOf(dir_.Sub("p/q")), 0750);
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Create directory success, directory: " + dir_.Sub("p/q")));

  EXPECT_FALSE(files_.CreateNewDirectory(dir_.Sub("file/sub"), false, ""));
  EXPECT_TRUE(
      log_.Has(KORVA_LOG_WARN, "Create directory failed, directory: " + dir_.Sub("file/sub")));
}

TEST_F(FileUtilsCreateTest, CreateNewFile) {
  EXPECT_TRUE(files_.CreateNewFile(dir_.Sub("new"), ""));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("new")), "");
  EXPECT_EQ(PermissionsOf(dir_.Sub("new")), 0640);
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Create file success, file: " + dir_.Sub("new")));

  // Existing paths are left untouched.
  WriteFileBytes(dir_.Sub("old"), "content");
  chmod(dir_.Sub("old").c_str(), 0600);
  EXPECT_TRUE(files_.CreateNewFile(dir_.Sub("old"), "644"));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("old")), "content");
  EXPECT_EQ(PermissionsOf(dir_.Sub("old")), 0600);
  EXPECT_TRUE(files_.CreateNewFile(dir_.path(), ""));

  // Missing folders are not created.
  EXPECT_FALSE(files_.CreateNewFile(dir_.Sub("nofolder/file"), ""));
  EXPECT_FALSE(files_.CheckPathExists(dir_.Sub("nofolder")));
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "Create file failed, file: " + dir_.Sub("nofolder/file")));
}

TEST_F(FileUtilsCreateTest, ModeTextsNeverLeaveGroupOrWorldWrite) {
  WriteFileBytes(dir_.Sub("f"), "x");
  struct Case {
    std::string mode;
    int expected;
  } cases[] = {
      {"640", 0640}, {"750", 0750}, {"440", 0440}, {"0600", 0600},
      {"777", 0755}, {"666", 0644}, {"662", 0640}, {"7", 05},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(FileUtils::ChangeUnixFileMode(dir_.Sub("f"), c.mode)) << c.mode;
    EXPECT_EQ(PermissionsOf(dir_.Sub("f")), c.expected) << c.mode;
  }

  // Invalid texts change nothing.
  chmod(dir_.Sub("f").c_str(), 0640);
  for (const char* bad : {"", "8", "64a", "-644", "12345", " 644", "0x1ff"}) {
    EXPECT_FALSE(FileUtils::ChangeUnixFileMode(dir_.Sub("f"), bad)) << bad;
    EXPECT_EQ(PermissionsOf(dir_.Sub("f")), 0640) << bad;
  }
  EXPECT_FALSE(FileUtils::ChangeUnixFileMode(dir_.Sub("missing"), "640"));
  // A link is refused, and what it leads to keeps its mode.
  ASSERT_EQ(symlink(dir_.Sub("f").c_str(), dir_.Sub("link").c_str()), 0);
  EXPECT_FALSE(FileUtils::ChangeUnixFileMode(dir_.Sub("link"), "600"));
  EXPECT_EQ(PermissionsOf(dir_.Sub("f")), 0640);

  // The creating operations go through the same rule.
  EXPECT_TRUE(files_.CreateNewFile(dir_.Sub("open-file"), "777"));
  EXPECT_EQ(PermissionsOf(dir_.Sub("open-file")), 0755);
  EXPECT_TRUE(files_.CreateNewDirectory(dir_.Sub("open/dir"), false, "777"));
  EXPECT_EQ(PermissionsOf(dir_.Sub("open")), 0755);
  EXPECT_EQ(PermissionsOf(dir_.Sub("open/dir")), 0755);
}
