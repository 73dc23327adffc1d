#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file/FileBuffer.h"
#include "file/FileUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

class FileUtilsReadWriteTest : public ::testing::Test {
 protected:
  std::u16string Wide(const std::string& name) {
    const std::string path = dir_.Sub(name);
    return std::u16string(path.begin(), path.end());
  }

  TempDir dir_;
  LogCapture log_;
  FileUtils files_;
};

const std::string kBinary("key\0\x01\xff\r\n material", 18);

}  // namespace

TEST_F(FileUtilsReadWriteTest, WholeFileRoundTrip) {
  const std::string path = dir_.Sub("blob");
  ASSERT_TRUE(files_.WriteContextToFile(path, kBinary.data(), kBinary.size(), "wb+"));
  // New files may carry key material: owner only.
  EXPECT_EQ(PermissionsOf(path), 0600);

  char* buffer = nullptr;
  size_t length = 0;
  ASSERT_TRUE(files_.ReadAllByteFromFile(path, buffer, length));
  ASSERT_EQ(length, kBinary.size());
  EXPECT_EQ(std::string(buffer, length), kBinary);
  EXPECT_EQ(buffer[length], '\0');
  files_.FreeBuffer(buffer);
  EXPECT_EQ(buffer, nullptr);

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(files_.ReadAllByteFromFile(Wide("blob"), bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kBinary);
  EXPECT_EQ(FileUtils::ReadFromFile(path, false), kBinary);

  // A rewrite replaces the content and keeps the mode of the file.
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(files_.WriteBytesToFile(Wide("blob"), "short", 5, u"wb"));
  EXPECT_EQ(ReadFileBytes(path), "short");
  EXPECT_EQ(PermissionsOf(path), 0640);
  ASSERT_TRUE(files_.WriteContextToFile(path, "+more", 5, "ab"));
  EXPECT_EQ(ReadFileBytes(path), "short+more");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FileUtilsReadWriteTest, BufferOfAReadIsAFileBuffer) {
  WriteFileBytes(dir_.Sub("f"), "abc");
  FileBuffer buffer;
  ASSERT_TRUE(files_.ReadAllByteFromFile(dir_.Sub("f"), buffer.data, buffer.size));
  EXPECT_EQ(std::string(buffer.data, buffer.size), "abc");
  buffer.Release();
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.size, 0u);
  buffer.Release();
}

TEST_F(FileUtilsReadWriteTest, EmptyFileReadsAsFailureOrNothing) {
  const std::string path = dir_.Sub("empty");
  WriteFileBytes(path, "");
  char* buffer = nullptr;
  size_t length = 7;
  EXPECT_FALSE(files_.ReadAllByteFromFile(path, buffer, length));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 7u);
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "ReadAllByteFromFile ftell failed: " + path));

  std::vector<uint8_t> bytes;
  EXPECT_FALSE(files_.ReadAllByteFromFile(Wide("empty"), bytes));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "ReadAllByteFromFile ftell failed: " + path));

  EXPECT_EQ(FileUtils::ReadFromFile(path, false), "");
  std::vector<std::string> lines{"kept"};
  files_.ReadFilePerLine(path, lines, false);
  EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

TEST_F(FileUtilsReadWriteTest, MissingFileAndFolderReads) {
  const std::string missing = dir_.Sub("missing");
  char* buffer = nullptr;
  size_t length = 0;
  EXPECT_FALSE(files_.ReadAllByteFromFile(missing, buffer, length));
  EXPECT_TRUE(
      log_.Has(KORVA_LOG_WARN, "ReadAllByteFromFile FileOpenW failed: " + missing + " errcode: 2"));
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(files_.ReadAllByteFromFile(Wide("missing"), bytes));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR,
                       "ReadAllByteFromFile FileOpenW failed: " + missing + " errcode: 2"));
  EXPECT_EQ(FileUtils::ReadFromFile(missing, true), "");
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "LoadTaskIntoString failed: " + missing));
  std::vector<std::string> lines;
  files_.ReadFilePerLine(missing, lines, false);
  EXPECT_TRUE(lines.empty());

  // A folder is not a file to read.
  EXPECT_FALSE(files_.ReadAllByteFromFile(dir_.path(), buffer, length));
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN,
                       "ReadAllByteFromFile FileOpenW failed: " + dir_.path() + " errcode: 5"));
}

TEST_F(FileUtilsReadWriteTest, WritesReportEveryFailure) {
  // /dev/full takes the open and refuses the data: the write fails at the
  // flush, which must not pass for success.
  EXPECT_FALSE(files_.WriteContextToFile("/dev/full", "data", 4, "wb"));
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "Write Context To File Failed. path=/dev/full err=112"));
  EXPECT_FALSE(files_.WriteBytesToFile(u"/dev/full", "data", 4, u"wb+"));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Write Context To File Failed. path=/dev/full err=112"));
  EXPECT_FALSE(files_.WriteFilePerLine("/dev/full", {"line"}, 0));

  const std::string no_folder = dir_.Sub("no/file");
  EXPECT_FALSE(files_.WriteContextToFile(no_folder, "data", 4, "wb+"));
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "Write Context To File Failed. path=" + no_folder + " err=2"));
  EXPECT_FALSE(files_.WriteFilePerLine(no_folder, {"line"}, 0));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "file open failed...2"));

  // A file opened only for reading cannot take the data.
  WriteFileBytes(dir_.Sub("ro"), "old");
  EXPECT_FALSE(files_.WriteContextToFile(dir_.Sub("ro"), "data", 4, "rb"));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("ro")), "old");
  EXPECT_FALSE(files_.WriteContextToFile(dir_.Sub("bad-mode"), "data", 4, "q"));
  EXPECT_FALSE(files_.CheckPathExists(dir_.Sub("bad-mode")));
}

TEST_F(FileUtilsReadWriteTest, ReadFromFileWide) {
  struct Case {
    std::string bytes, expected;
  } cases[] = {
      {std::string("a\0b\0", 4), "ab"},
      {std::string("a\0\0\0b\0", 6), "a"},                        // stops at a zero unit
      {std::string("\xff\xfe" "a\0", 4), "\xEF\xBB\xBF" "a"},    // the mark stays
      {std::string("\xe9\0", 2), "\xC3\xA9"},                    // é
      {std::string("a\0b", 3), "ab"},                            // odd last byte
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir_.Sub("w"), c.bytes);
    EXPECT_EQ(FileUtils::ReadFromFile(dir_.Sub("w"), true), c.expected);
  }
}

TEST_F(FileUtilsReadWriteTest, LineReads) {
  const std::string path = dir_.Sub("lines");
  struct Case {
    std::string content;
    bool skip_empty;
    std::vector<std::string> expected;
  } cases[] = {
      {"a\r\n\r\nb", false, {"seed", "a", "", "b"}},
      {"a\r\n\r\nb", true, {"seed", "a", "b"}},
      {"a\nb\n", false, {"seed", "a", "b"}},
      {"\n", false, {"seed", ""}},
      {"\n", true, {"seed"}},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path, c.content);
    std::vector<std::string> lines{"seed"};
    files_.ReadFilePerLine(path, lines, c.skip_empty);
    EXPECT_EQ(lines, c.expected);
  }
}

TEST_F(FileUtilsReadWriteTest, LineWrites) {
  const std::string path = dir_.Sub("lines");
  ASSERT_TRUE(files_.WriteFilePerLine(path, {"first", "", "third"}, 0));
  EXPECT_EQ(ReadFileBytes(path), "first\n\nthird\n");
  EXPECT_EQ(PermissionsOf(path), 0640);
  std::vector<std::string> lines;
  files_.ReadFilePerLine(path, lines, false);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "third"}));

  ASSERT_TRUE(files_.WriteFilePerLine(path, {"fourth"}, 1));
  EXPECT_EQ(ReadFileBytes(path), "first\n\nthird\nfourth\n");
  ASSERT_TRUE(files_.WriteFilePerLine(path, {}, 1));
  EXPECT_EQ(ReadFileBytes(path), "first\n\nthird\nfourth\n");
  ASSERT_TRUE(files_.WriteFilePerLine(path, {}, 0));
  EXPECT_EQ(ReadFileBytes(path), "");
  ASSERT_TRUE(files_.WriteFilePerLine(path, {"again"}, 2));
  EXPECT_EQ(ReadFileBytes(path), "again\n");
}

TEST_F(FileUtilsReadWriteTest, CreateAndOpen) {
  const std::string path = dir_.Sub("out");
  WriteFileBytes(path, "previous content");
  chmod(path.c_str(), 0640);
  FILE* file = FileUtils::CreateAndOpen(path);
  ASSERT_NE(file, nullptr);
  fputs("new", file);
  ASSERT_EQ(fclose(file), 0);
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(PermissionsOf(path), 0640);

  file = FileUtils::CreateAndOpen(dir_.Sub("fresh"));
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_EQ(PermissionsOf(dir_.Sub("fresh")), 0600);

  EXPECT_EQ(FileUtils::CreateAndOpen(dir_.Sub("no/file")), nullptr);
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "file error,open file failed"));
}
