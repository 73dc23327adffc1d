// FileUtils: removing files and trees, and removal at the next boot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "file/FileUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/RunningChild.h"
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

// A copy of the test child in the temporary folder, to run and remove.
std::string CopyOfTestChild(const std::string& path) {
  fs::copy_file(KORVA_TEST_CHILD, path);
  chmod(path.c_str(), 0755);
  return path;
}

// Linux lets a running program's file go: nothing needs to be ended.
TEST_F(FileUtilsRemoveTest, ForceRemoveFileEndsNothingItDoesNotNeedTo) {
  const std::string program = CopyOfTestChild(dir_.Sub("program"));
  RunningChild running(program, {"wait"});
  ASSERT_TRUE(running.ready());
  LogCapture log;

  EXPECT_TRUE(files_.ForceRemoveFile(program, error_)) << error_;
  EXPECT_FALSE(fs::exists(program));
  EXPECT_FALSE(running.Ended(0));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Force remove file success, file: " + program));
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, "kill process: "));

  EXPECT_TRUE(files_.ForceRemoveFile(dir_.Sub("missing"), error_));
  EXPECT_EQ(error_, "2");
}

// Removal of a file refused with `code` (the Windows form of an errno value)
// for as long as the program `holder` runs.
class RefusedWhileRunningFileUtils : public FileUtils {
 public:
  RefusedWhileRunningFileUtils(RunningChild& holder, std::string code)
      : holder_(holder), code_(std::move(code)) {}
  bool RemoveFile(const std::string& path, std::string& error) override {
    if (!holder_.Ended(0)) {
      error = code_;
      return false;
    }
    return FileUtils::RemoveFile(path, error);
  }

 private:
  RunningChild& holder_;
  std::string code_;
};

// The kernel refuses with EBUSY or ETXTBSY (32) only what is in use, so
// only then are the processes that run the file ended; any other refusal
// (access denied, 5) ends nothing.
TEST_F(FileUtilsRemoveTest, ForceRemoveFileEndsTheProgramOnlyWhenTheFileIsBusy) {
  struct Case {
    std::string refusal;
    bool removed;
  } cases[] = {{"32", true}, {"5", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    const std::string program = CopyOfTestChild(dir_.Sub("program" + c.refusal));
    RunningChild running(program, {"wait"});
    ASSERT_TRUE(running.ready());
    RefusedWhileRunningFileUtils files(running, c.refusal);
    LogCapture log;

    EXPECT_EQ(files.ForceRemoveFile(program, error_), c.removed);
    EXPECT_EQ(fs::exists(program), !c.removed);
    EXPECT_EQ(running.Ended(0), c.removed);
    if (!c.removed) {
      EXPECT_EQ(error_, c.refusal);
      EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "Force remove file failed, file: " + program +
                                              ", errorCode: " + c.refusal));
    }
  }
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
