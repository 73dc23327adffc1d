#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file/FileUtils.h"
#include "platform/RuntimeFolders.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(FileUtilsDriveTest, OneTreeStandsForTheDrives) {
  FileUtils utils;
  EXPECT_EQ(FileUtils::GetSystemDrive(), "/");
  EXPECT_TRUE(utils.IsSystemDrivePath("/var/lib"));
  EXPECT_FALSE(utils.IsSystemDrivePath("relative/path"));
  EXPECT_FALSE(utils.IsSystemDrivePath(""));
  std::vector<std::string> roots = {"kept"};
  FileUtils::GetAllDiskLetters(roots);
  EXPECT_EQ(roots, (std::vector<std::string>{"kept", "/"}));
}

TEST(FileUtilsDriveTest, FreeSpace) {
  TempDir tmp;
  FileUtils utils;
  LogCapture log;
  uint64_t available = 0, total = 0, free = 0;
  ASSERT_EQ(FileUtils::GetDiskSpace(tmp.path(), available, total, free), 0u);
  EXPECT_GT(total, 0u);
  EXPECT_GE(total, free);
  EXPECT_GE(free, available);
  uint32_t error = 0;
  EXPECT_GT(FileUtils::GetDiskFreeBytes(tmp.path(), error), 0);
  EXPECT_GT(utils.GetVolFreeSpace(tmp.path()), 0u);

  EXPECT_EQ(utils.GetVolFreeSpace(""), 0u);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(FileUtils::GetDiskFreeBytes(tmp.Sub("missing"), error), -1);
  EXPECT_EQ(error, 2u);
  EXPECT_EQ(utils.GetVolFreeSpace(tmp.Sub("missing")), 0u);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "get disk free space failed: errCode=2"));
  available = total = free = 7;
  EXPECT_EQ(FileUtils::GetDiskSpace(tmp.Sub("missing"), available, total, free), 2u);
  EXPECT_EQ(available + total + free, 21u);
}

// A /sys tree in which the block device of `path` is partition 1 of disk
// vda, found under `device_path`, with the disk's removable flag.
void FakeDisk(const std::string& root, const std::string& path, const std::string& device_path,
              const std::string& removable) {
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  const std::string disk = root + "/sys/devices/" + device_path + "/block/vda";
  fs::create_directories(disk + "/vda1");
  WriteFileBytes(disk + "/vda1/partition", "1\n");
  WriteFileBytes(disk + "/removable", removable + "\n");
  fs::create_directories(root + "/sys/dev/block");
  fs::create_symlink("../../devices/" + device_path + "/block/vda/vda1",
                     root + "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                         std::to_string(minor(info.st_dev)));
}

TEST(FileUtilsDriveTest, FixedDisksAreNeitherRemovableNorUsb) {
  TempDir tmp;
  struct stat info;
  ASSERT_EQ(stat(tmp.path().c_str(), &info), 0);
  if (major(info.st_dev) == 0) GTEST_SKIP() << "the temporary folder is on no block device";
  FileUtils utils;
  struct Case {
    std::string device_path;
    std::string removable;
    bool fixed;
  };
  const Case cases[] = {
      {"pci0000:00/0000:00:04.0/virtio2", "0", true},
      {"pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "0", false},
      {"pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "1", false},
  };
  for (const Case& c : cases) {
    TempDir root;
    FakeDisk(root.path(), tmp.path(), c.device_path, c.removable);
    ScopedEnv system_root("KORVA_SYSTEM_ROOT", root.path());
    EXPECT_EQ(utils.CheckDiskIsFixed(tmp.path()), c.fixed) << c.device_path;
  }
  TempDir empty_root;
  ScopedEnv system_root("KORVA_SYSTEM_ROOT", empty_root.path());
  EXPECT_FALSE(utils.CheckDiskIsFixed(tmp.path()));
  EXPECT_FALSE(utils.CheckDiskIsFixed(tmp.Sub("missing")));
}

TEST(FileUtilsDriveTest, WellKnownFolders) {
  TempDir tmp;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(FileUtils::GetCurrentDir(), cwd);

  {
    ScopedEnv temp("TEMP", "/t1");
    ScopedEnv tmp_var("TMP", "/t2");
    EXPECT_EQ(FileUtils::GetTempDir(), "/t1");
  }
  {
    ScopedEnv temp("TEMP", "");
    ScopedEnv tmp_var("TMP", "/t2");
    EXPECT_EQ(FileUtils::GetTempDir(), "/t2");
  }
  {
    ScopedEnv temp("TEMP", "");
    ScopedEnv tmp_var("TMP", "");
    ScopedEnv tmpdir("TMPDIR", "");
    EXPECT_EQ(FileUtils::GetTempDir(), "");
  }

  ScopedRuntimeFolders folders(tmp.path());
  EXPECT_EQ(FileUtils::GetProgramDataDir(), RuntimeFolders::StateDir());
}

}  // namespace
