#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/FileAccessInfo.h"
#include "file/FileUtils.h"
#include "platform/FileTime.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void SetTimes(const std::string& path, time_t accessed, time_t modified) {
  struct timespec times[2] = {{accessed, 0}, {modified, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The creation time the file system keeps, else the status change time.
struct timespec CreationOf(const std::string& path) {
  struct statx x;
  statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &x);
  const struct statx_timestamp& t = (x.stx_mask & STATX_BTIME) ? x.stx_btime : x.stx_ctime;
  return {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

TEST(FileUtilsInfoTest, StatSizeAndTimes) {
  TempDir tmp;
  const std::string file = tmp.Sub("f");
  WriteFileBytes(file, "12345");
  SetTimes(file, 1600000000, 1700000000);
  fs::create_symlink(file, tmp.Sub("link"));
  FileUtils utils;
  LogCapture log;

  struct stat info;
  ASSERT_TRUE(utils.GetFileInfos(file, info));
  EXPECT_EQ(info.st_size, 5);
  EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(info.st_ctim.tv_sec, CreationOf(file).tv_sec);
  ASSERT_TRUE(utils.GetFileInfosByLstat(tmp.Sub("link"), info));
  EXPECT_EQ(info.st_size, 5);  // the link is followed
  EXPECT_EQ(utils.GetFileSize(file), 5u);
  EXPECT_EQ(utils.GetFileModifyTime(file), 1700000000);
  EXPECT_EQ(utils.GetFileCreateTime(file, nullptr), CreationOf(file).tv_sec);

  uint64_t size = 0;
  std::string created, modified, again;
  ASSERT_TRUE(utils.GetFileTimes(file, size, created, modified, again));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(created, std::to_string(CreationOf(file).tv_sec * 1000));
  EXPECT_EQ(modified, "1700000000000");
  EXPECT_EQ(again, "1700000000000");

  // A listed record answers from its own stat record.
  auto record = std::make_shared<FileAccessInfo>();
  EXPECT_EQ(utils.GetFileCreateTime(file, record), 0);
  record->stat.st_size = 9;
  record->stat.st_ctim.tv_sec = 12;
  record->stat.st_mtim.tv_sec = 34;
  ASSERT_TRUE(utils.GetFileTimesFromInfo(record, size, created, modified, again));
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(created + "/" + modified + "/" + again, "12000/34000/34000");
  EXPECT_FALSE(utils.GetFileTimesFromInfo(nullptr, size, created, modified, again));
  EXPECT_TRUE(log.lines().empty());
}

TEST(FileUtilsInfoTest, PathsThatCannotBeExamined) {
  TempDir tmp;
  const std::string loop = tmp.Sub("loop");
  fs::create_symlink(loop, loop);  // exists, yet stat fails
  FileUtils utils;
  LogCapture log;
  struct stat info;
  EXPECT_FALSE(utils.GetFileInfos("", info));
  EXPECT_FALSE(utils.GetFileInfos(tmp.Sub("missing"), info));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(utils.GetFileSize(tmp.Sub("missing")), 0u);
  EXPECT_EQ(utils.GetFileModifyTime(tmp.Sub("missing")), 0);
  EXPECT_EQ(utils.GetFileCreateTime(tmp.Sub("missing"), nullptr), 0);
  uint64_t size = 7;
  std::string created = "c", modified = "m", again = "a";
  EXPECT_FALSE(utils.GetFileTimes(tmp.Sub("missing"), size, created, modified, again));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(created + modified + again, "cma");

  EXPECT_FALSE(utils.GetFileInfos(loop, info));
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_WARN, "_wstat64 get " + loop + " info failed, error: "));
}

TEST(FileUtilsInfoTest, FileContentUpToALimit) {
  TempDir tmp;
  WriteFileBytes(tmp.Sub("f"), std::string("ab\0cdef", 7));
  WriteFileBytes(tmp.Sub("empty"), "");
  FileUtils utils;
  const auto binary = std::ios::binary;
  EXPECT_EQ(utils.GetFileContent(tmp.Sub("f"), 0, binary), std::string("ab\0cdef", 7));
  EXPECT_EQ(utils.GetFileContent(tmp.Sub("f"), 100, binary), std::string("ab\0cdef", 7));
  EXPECT_EQ(utils.GetFileContent(tmp.Sub("f"), 3, binary), std::string("ab\0", 3));
  EXPECT_EQ(utils.GetFileContent(tmp.Sub("empty"), 0, binary), "");
  EXPECT_EQ(utils.GetFileContent(tmp.Sub("missing"), 0, binary), "");
}

TEST(FileUtilsInfoTest, ForceGetFileSize) {
  TempDir tmp;
  WriteFileBytes(tmp.Sub("empty"), "");
  WriteFileBytes(tmp.Sub("five"), "12345");
  fs::create_symlink(tmp.Sub("loop"), tmp.Sub("loop"));
  FileUtils utils;
  LogCapture log;
  EXPECT_EQ(utils.ForceGetFileSize(tmp.Sub("empty")), 0u);
  EXPECT_EQ(utils.ForceGetFileSize(tmp.Sub("five")), 5u);
  EXPECT_EQ(utils.ForceGetFileSize(tmp.Sub("missing")), 0u);
  EXPECT_EQ(utils.ForceGetFileSize(""), 0u);
  EXPECT_TRUE(log.lines().empty());
  // An error that access rights cannot mend: no grant is tried.
  EXPECT_EQ(utils.ForceGetFileSize(tmp.Sub("loop")), 0u);
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_WARN, "_wstat64 first get " + tmp.Sub("loop")));
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, "[GrantSystemAccessWithOwnership]"));
}

TEST(FileUtilsInfoTest, PreciseCreationTimeIsTheLowHalfOfAFileTime) {
  TempDir tmp;
  WriteFileBytes(tmp.Sub("f"), "x");
  FileUtils utils;
  LogCapture log;
  const struct timespec created = CreationOf(tmp.Sub("f"));
  const uint64_t file_time = kFileTimeUnixEpoch + static_cast<uint64_t>(created.tv_sec) * 10000000 +
                             static_cast<uint64_t>(created.tv_nsec) / 100;
  EXPECT_EQ(utils.GetFilePreciseCreationTime(tmp.Sub("f"), nullptr),
            static_cast<int64_t>(static_cast<int32_t>(Uint64ToFileTime(file_time).dwLowDateTime)));

  EXPECT_EQ(utils.GetFilePreciseCreationTime(tmp.path(), nullptr), 0);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "CreateFileW failed(5): " + tmp.path()));
  EXPECT_EQ(utils.GetFilePreciseCreationTime(tmp.Sub("missing"), nullptr), 0);
}

TEST(FileUtilsInfoTest, KindsOfPaths) {
  TempDir tmp;
  WriteFileBytes(tmp.Sub("f"), "x");
  fs::create_symlink(tmp.Sub("f"), tmp.Sub("link"));
  EXPECT_TRUE(FileUtils::IsFile(tmp.Sub("f")));
  EXPECT_TRUE(FileUtils::IsFile(tmp.Sub("link")));
  EXPECT_FALSE(FileUtils::IsFile(tmp.path()));
  EXPECT_FALSE(FileUtils::IsFile(tmp.Sub("missing")));
  EXPECT_TRUE(FileUtils::IsDirectory(tmp.path()));
  EXPECT_FALSE(FileUtils::IsDirectory(tmp.Sub("f")));
  EXPECT_FALSE(FileUtils::IsDirectory(tmp.Sub("missing")));
}

}  // namespace
