#include "file/FileCompressUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

bool ToolAccepts(const std::string& command, const std::string& path) {
  return std::system((command + " '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// An archive written straight through minizip, entries stored uncompressed
// so that tests can name entries freely and patch bytes.
void MakeStoredZip(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    zip_fileinfo info = {};
    ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())),
              ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Replaces every occurrence of `from` in the file by `to` (same length).
void PatchBytes(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = ReadFileBytes(path);
  size_t hits = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
    ++hits;
  }
  ASSERT_GT(hits, 0u);
  WriteFileBytes(path, bytes);
}

std::vector<std::string> EntryNames(const std::string& zip_path) {
  std::vector<std::string> names;
  unzFile zip = unzOpen64(zip_path.c_str());
  if (zip == nullptr) return names;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    char name[512] = {};
    unzGetCurrentFileInfo64(zip, nullptr, name, sizeof(name), nullptr, 0, nullptr, 0);
    names.push_back(name);
  }
  unzClose(zip);
  return names;
}

class FileCompressUtilsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  FileCompressUtils zip_;
  std::string error_;
};

TEST_F(FileCompressUtilsTest, RotatedLogBecomesOneLevelOneEntryWithZeroTime) {
  const std::string log = dir_.Sub("name_3.log");
  WriteFileBytes(log, std::string(100000, 'x') + "tail\n");
  const std::string archive = dir_.Sub("name_3.zip");
  WriteFileBytes(archive, "an older archive");

  ASSERT_TRUE(zip_.CompressFilesToZip(archive, {{log, 0}}, error_, "")) << error_;
  EXPECT_TRUE(ToolAccepts("unzip -tq", archive));
  EXPECT_EQ(EntryNames(archive), std::vector<std::string>{"name_3.log"});

  unzFile zip = unzOpen64(archive.c_str());
  ASSERT_NE(zip, nullptr);
  unz_file_info64 info;
  ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
  EXPECT_EQ(info.compression_method, static_cast<uLong>(Z_DEFLATED));
  EXPECT_EQ(info.flag, 6u);  // level 1, no encryption
  EXPECT_EQ(info.dosDate, 0x00200000u);
  unzClose(zip);
  EXPECT_EQ(FileCompressUtils::ReadFileFromZip(archive, "name_3.log", 1 << 20, error_),
            ReadFileBytes(log));
}

TEST_F(FileCompressUtilsTest, EntriesFollowKeyOrderAndExplicitNames) {
  WriteFileBytes(dir_.Sub("b.txt"), "b");
  WriteFileBytes(dir_.Sub("a.txt"), "a");
  const std::string archive = dir_.Sub("out.zip");
  std::map<std::pair<std::string, std::string>, int32_t> entries = {
      {{dir_.Sub("b.txt"), "inner/b.txt"}, 0}, {{dir_.Sub("a.txt"), ""}, 0}};
  ASSERT_TRUE(zip_.CompressFiles(archive, entries, error_, "")) << error_;
  EXPECT_EQ(EntryNames(archive), (std::vector<std::string>{"a.txt", "inner/b.txt"}));
}

TEST_F(FileCompressUtilsTest, WriteFailuresReportTheirText) {
  WriteFileBytes(dir_.Sub("a.txt"), "a");
  struct Case {
    std::string archive;
    std::map<std::string, int32_t> files;
    std::string text;
  } cases[] = {
      {"", {{dir_.Sub("a.txt"), 0}}, "FileCompressUtils: destPath null"},
      {dir_.Sub("x.zip"), {}, "FileCompressUtils: no need zip files"},
      {dir_.Sub("x.zip"), {{dir_.Sub("missing"), 0}}, "FileCompressUtils: Open source file failed"},
      {dir_.Sub("x.zip"), {{dir_.path(), 0}}, "FileCompressUtils: Open source file failed"},
      {dir_.Sub("no/x.zip"), {{dir_.Sub("a.txt"), 0}}, "FileCompressUtils: zip file error"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(zip_.CompressFilesToZip(c.archive, c.files, error, "")) << c.text;
    EXPECT_EQ(error, c.text);
  }
}

TEST_F(FileCompressUtilsTest, AnArchiveThatCannotBeWrittenWholeIsAFailure) {
  std::string content;
  for (int i = 0; i < 200000; ++i) content += std::to_string(i * 2654435761u) + "\n";
  WriteFileBytes(dir_.Sub("big.log"), content);
  // Every write to /dev/full fails with ENOSPC, whenever minizip makes it.
  EXPECT_FALSE(zip_.CompressFilesToZip("/dev/full", {{dir_.Sub("big.log"), 0}}, error_, ""));
  EXPECT_FALSE(error_.empty());
}

TEST_F(FileCompressUtilsTest, UnzipPutsEntriesBelowTheDestination) {
  const std::string archive = dir_.Sub("in.zip");
  MakeStoredZip(archive, {{"top.txt", "top"}, {"sub/", ""}, {"sub/deep\\x.txt", "deep"}});
  fs::create_directory(dir_.Sub("out"));

  ASSERT_TRUE(zip_.Unzip(archive, dir_.Sub("out"), error_)) << error_;
  EXPECT_EQ(ReadFileBytes(dir_.Sub("out/top.txt")), "top");
  EXPECT_EQ(ReadFileBytes(dir_.Sub("out/sub/deep/x.txt")), "deep");
  EXPECT_FALSE(fs::exists(dir_.Sub("outtop.txt")));
}

TEST_F(FileCompressUtilsTest, UnzipRefusesNamesThatLeaveTheDestination) {
  fs::create_directories(dir_.Sub("a/out"));
  const std::vector<std::string> names = {"../evil",  "ok/../../evil", "/tmp/evil",
                                          "\\evil",   "C:\\evil",      "..\\evil",
                                          "stream:x", "nulXevil",      ".",
                                          "./.",      "./",            ".\\"};
  for (const std::string& name : names) {
    const std::string archive = dir_.Sub("bad.zip");
    MakeStoredZip(archive, {{name, "payload"}});
    std::string stored = name;
    if (name == "nulXevil") {
      PatchBytes(archive, "nulXevil", std::string("nul\0evil", 8));
      stored = "nul";
    }
    ZipCheckRule rule{1, -1, {stored}};
    std::string error;
    EXPECT_FALSE(zip_.UnzipWithCheck(archive, dir_.Sub("a/out"), rule, error)) << name;
    EXPECT_EQ(error.rfind("Zip entry name leaves the destination: ", 0), 0u) << error;
    EXPECT_FALSE(zip_.Unzip(archive, dir_.Sub("a/out"), error)) << name;
    EXPECT_EQ(error, "UnzipCurrentFile failed.");
  }
  EXPECT_EQ(FolderEntries(dir_.Sub("a/out")), std::vector<std::string>{});
  EXPECT_EQ(FolderEntries(dir_.Sub("a")), std::vector<std::string>{"out"});
}

TEST_F(FileCompressUtilsTest, UnzipNeverWritesThroughLinks) {
  fs::create_directories(dir_.Sub("out"));
  fs::create_directories(dir_.Sub("elsewhere"));
  WriteFileBytes(dir_.Sub("victim"), "keep");
  fs::create_directory_symlink(dir_.Sub("elsewhere"), dir_.Sub("out/linkdir"));
  fs::create_symlink(dir_.Sub("victim"), dir_.Sub("out/linkfile"));
  const std::string archive = dir_.Sub("in.zip");

  MakeStoredZip(archive, {{"linkdir/x.txt", "bad"}});
  EXPECT_FALSE(zip_.UnzipWithCheck(archive, dir_.Sub("out"), {1, -1, {"linkdir/x.txt"}}, error_));
  EXPECT_EQ(error_, "Create dir failed: " + dir_.Sub("out") + "/linkdir");

  MakeStoredZip(archive, {{"linkfile", "bad"}});
  EXPECT_FALSE(zip_.UnzipWithCheck(archive, dir_.Sub("out"), {1, -1, {"linkfile"}}, error_));
  EXPECT_EQ(error_.rfind("Open failed: " + dir_.Sub("out") + "/linkfile errno:", 0), 0u) << error_;

  EXPECT_EQ(FolderEntries(dir_.Sub("elsewhere")), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(dir_.Sub("victim")), "keep");
}

TEST_F(FileCompressUtilsTest, CrcMismatchIsAFailure) {
  const std::string archive = dir_.Sub("crc.zip");
  MakeStoredZip(archive, {{"a.txt", "the original content"}});
  PatchBytes(archive, "the original content", "the 0riginal content");
  fs::create_directory(dir_.Sub("out"));

  EXPECT_FALSE(zip_.UnzipWithCheck(archive, dir_.Sub("out"), {1, -1, {"a.txt"}}, error_));
  EXPECT_EQ(error_, "CRC mismatch in zip entry: a.txt");
  EXPECT_FALSE(zip_.Unzip(archive, dir_.Sub("out"), error_));
}

TEST_F(FileCompressUtilsTest, UnzipWithCheckEnforcesCountSizeAndNames) {
  const std::string archive = dir_.Sub("in.zip");
  MakeStoredZip(archive, {{"a", std::string(2048, 'a')}, {"b", "b"}, {"c", "c"}});
  const std::string out = dir_.Sub("out");
  fs::create_directory(out);
  auto refused = [&](const ZipCheckRule& rule, const std::string& text) {
    std::string error;
    EXPECT_FALSE(zip_.UnzipWithCheck(archive, out, rule, error));
    EXPECT_EQ(error, text);
  };
  refused({2, -1, {"a", "b", "c"}}, "Zip file num is wrong, num:3");
  refused({3, 1024, {"a", "b", "c"}},
          "Zip file size is more than max size. File size:2048, max size:1024");
  refused({3, -1, {"a", "c"}}, "Zip file name is not in white list");
  // The count is checked before anything is written; names one entry at a
  // time, so the entry before the refused one is out already.
  EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"a"});

  fs::remove_all(out);
  fs::create_directory(out);
  ASSERT_TRUE(zip_.UnzipWithCheck(archive, out, {3, -1, {"a", "b", "c"}}, error_)) << error_;
  EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(zip_.UnzipWithCheck(archive, out, {3, 0, {"a", "b", "c"}}, error_));
}

TEST_F(FileCompressUtilsTest, ReadFileFromZipTakesWholeChunksUpToTheLimit) {
  const std::string archive = dir_.Sub("in.zip");
  std::string content;
  for (int i = 0; i < 10000; ++i) content += static_cast<char>('a' + i % 26);
  MakeStoredZip(archive, {{"Data.bin", content}});

  EXPECT_EQ(FileCompressUtils::ReadFileFromZip(archive, "Data.bin", 5000, error_),
            content.substr(0, 4096));
  EXPECT_EQ(FileCompressUtils::ReadFileFromZip(archive, "data.BIN", 1 << 20, error_), content);
  EXPECT_EQ(FileCompressUtils::ReadFileFromZip(archive, "none", 100, error_), "");
  EXPECT_EQ(error_, "unzLocateFile fail=-100");
  EXPECT_EQ(FileCompressUtils::ReadFileFromZip(dir_.Sub("missing.zip"), "x", 1, error_), "");
  EXPECT_EQ(error_, "unzOpen fail");
}

TEST_F(FileCompressUtilsTest, CompressDirNamesEntriesBelowTheTopFolder) {
  fs::create_directories(dir_.Sub("logs/sub"));
  fs::create_directories(dir_.Sub("logs/empty"));
  WriteFileBytes(dir_.Sub("logs/a.log"), "a");
  WriteFileBytes(dir_.Sub("logs/sub/b.log"), "b");
  WriteFileBytes(dir_.Sub("logs/c.txt"), "c");
  const std::string archive = dir_.Sub("dir.zip");

  ASSERT_TRUE(zip_.CompressDir(dir_.Sub("logs"), archive, {".log"}, error_)) << error_;
  std::vector<std::string> names = EntryNames(archive);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"logs/a.log", "logs/sub/b.log"}));
  EXPECT_TRUE(ToolAccepts("unzip -tq", archive));

  ASSERT_TRUE(zip_.CompressDir(dir_.Sub("logs"), archive, {""}, error_));
  EXPECT_EQ(EntryNames(archive).size(), 3u);
  EXPECT_FALSE(zip_.CompressDir(dir_.Sub("logs/a.log"), archive, {}, error_));
  EXPECT_EQ(error_, "dir not found");
}

TEST_F(FileCompressUtilsTest, GzipRoundTrip) {
  const std::string src = dir_.Sub("data.txt");
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i) + "\n";
  WriteFileBytes(src, content);

  ASSERT_TRUE(FileCompressUtils::Compress(src, dir_.Sub("data.gz"), error_)) << error_;
  EXPECT_TRUE(ToolAccepts("gzip -t", dir_.Sub("data.gz")));
  ASSERT_EQ(FileCompressUtils::DecompressOneFile(dir_.Sub("data.gz"), dir_.Sub("back.txt"), error_),
            0)
      << error_;
  EXPECT_EQ(ReadFileBytes(dir_.Sub("back.txt")), content);
  EXPECT_EQ(ReadFileBytes(src), content);

  WriteFileBytes(dir_.Sub("empty"), "");
  ASSERT_TRUE(FileCompressUtils::Compress(dir_.Sub("empty"), dir_.Sub("empty.gz"), error_));
  EXPECT_TRUE(ToolAccepts("gzip -t", dir_.Sub("empty.gz")));
}

TEST_F(FileCompressUtilsTest, GzipFailuresAreReported) {
  std::string content;
  for (int i = 0; i < 5000; ++i) content += std::to_string(i * 7919) + ",";
  WriteFileBytes(dir_.Sub("data"), content);
  ASSERT_TRUE(FileCompressUtils::Compress(dir_.Sub("data"), dir_.Sub("data.gz"), error_));
  const std::string gz = ReadFileBytes(dir_.Sub("data.gz"));

  WriteFileBytes(dir_.Sub("cut.gz"), gz.substr(0, gz.size() / 2));
  EXPECT_EQ(FileCompressUtils::DecompressOneFile(dir_.Sub("cut.gz"), dir_.Sub("out1"), error_), 3);
  EXPECT_EQ(error_, "DecompressOneFile failed,read infile failed: " + dir_.Sub("cut.gz"));

  std::string damaged = gz;
  for (size_t i = 20; i < 60; ++i) damaged[i] = static_cast<char>(~damaged[i]);
  WriteFileBytes(dir_.Sub("bad.gz"), damaged);
  EXPECT_EQ(FileCompressUtils::DecompressOneFile(dir_.Sub("bad.gz"), dir_.Sub("out2"), error_), 3);

  EXPECT_EQ(FileCompressUtils::DecompressOneFile(dir_.Sub("data.gz"), dir_.Sub("no/out"), error_),
            2);
  EXPECT_EQ(error_, "DecompressOneFile failed,gzopen out filename failed: " + dir_.Sub("no/out"));
  EXPECT_FALSE(FileCompressUtils::Compress(dir_.Sub("missing"), dir_.Sub("m.gz"), error_));
  EXPECT_EQ(error_, "Compress failed,open failed: " + dir_.Sub("missing"));
  EXPECT_FALSE(fs::exists(dir_.Sub("m.gz")));
  EXPECT_FALSE(FileCompressUtils::Compress(dir_.path(), dir_.Sub("d.gz"), error_));

  // Plain data passes through unchanged.
  EXPECT_EQ(FileCompressUtils::DecompressOneFile(dir_.Sub("data"), dir_.Sub("plain"), error_), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Sub("plain")), content);
}

}  // namespace
