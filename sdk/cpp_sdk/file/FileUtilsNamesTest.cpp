#include <gtest/gtest.h>

#include <string>

#include "file/FileUtils.h"

namespace {

TEST(FileUtilsNamesTest, ValidFileNames) {
  FileUtils utils;
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"report.txt", true}, {"a\\b", true},   {"c:x", true},        {".hidden", true},
      {"report.", false},   {"a*b", false},   {"a/b", false},       {"a?b", false},
      {"a\"b", false},      {"a<b", false},   {"a>b", false},       {"a|b", false},
      {"", false},          {std::string(255, 'n'), true},          {std::string(256, 'n'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(utils.IsValidFileName(c.name), c.valid) << c.name;
}

TEST(FileUtilsNamesTest, Extensions) {
  struct Case {
    std::string path;
    std::string extension;
    bool multiple;
  };
  const Case cases[] = {
      {"archive.tar.gz", "gz", true},  {"dir.old\\file", "", false}, {"dir.old/file", "", false},
      {"name.", "", false},            {"a.b.", "", false},          {"/x/report.txt", "txt", false},
      {"", "", false},                 {".bashrc.bak", "bak", true}, {"noext", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::GetFileExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(FileUtils::HasMultipleExtensions(c.path), c.multiple) << c.path;
  }
}

TEST(FileUtilsNamesTest, NonExecutableExtensions) {
  struct Case {
    std::string name;
    bool no_extension;
    bool expected;
  };
  const Case cases[] = {
      {"setup.TMP", false, true},      {"notes.txt", false, true},
      {"invoice.pdf.txt", false, false}, {"program.exe", false, false},
      {"README", true, true},          {"README", false, false},
      {"log", false, true},            {"video.mp4.crdownload", false, true},
      {"x.DB-JOURNAL", false, true},   {"a.notanexecutable", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::IsNonExecutableExtension(c.name, c.no_extension), c.expected) << c.name;
  }
}

TEST(FileUtilsNamesTest, PathTexts) {
  EXPECT_EQ(FileUtils::GetPathRoot("C:"), "C:");
  EXPECT_EQ(FileUtils::GetPathRoot("C:\\x"), "C:\\");
  EXPECT_EQ(FileUtils::GetPathRoot("C:/x"), "C:/");
  EXPECT_EQ(FileUtils::GetPathRoot("C:x"), "");
  EXPECT_EQ(FileUtils::GetPathRoot("\\\\server\\share"), "\\\\");
  EXPECT_EQ(FileUtils::GetPathRoot("\\\\"), "");
  EXPECT_EQ(FileUtils::GetPathRoot("/usr"), "");

  EXPECT_EQ(FileUtils::ParentDirOfPath("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(FileUtils::ParentDirOfPath("/a/b"), "/a");
  EXPECT_EQ(FileUtils::ParentDirOfPath("b"), "");

  std::string path = "C:\\a\\b.txt";
  EXPECT_TRUE(FileUtils::ReplaceFileName(path, "c.log"));
  EXPECT_EQ(path, "C:\\a\\c.log");
  path = "/a/b.txt";
  EXPECT_TRUE(FileUtils::ReplaceFileName(path, "c.log"));
  EXPECT_EQ(path, "/a/c.log");
  path = "b.txt";
  EXPECT_TRUE(FileUtils::ReplaceFileName(path, "c.log"));
  EXPECT_EQ(path, "c.log");
  EXPECT_FALSE(FileUtils::ReplaceFileName(path, ""));
  path.clear();
  EXPECT_FALSE(FileUtils::ReplaceFileName(path, "c.log"));
  EXPECT_EQ(path, "");

  EXPECT_EQ(FileUtils::GetFileGroup("/etc/passwd"), "");
}

}  // namespace
