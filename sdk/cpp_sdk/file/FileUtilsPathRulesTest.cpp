#include "file/FileUtils.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// The drive-path expressions the rule is defined by: a plain path and the
// escaped form with every separator doubled.
const std::string kDrivePathPattern = R"(^[a-zA-Z]:\\([^\\/:*?"<>|]+\\)*[^\\/:*?"<>|]*$)";
const std::string kEscapedDrivePathPattern =
    R"(^[a-zA-Z]:\\\\([^\\/:*?"<>|]+\\\\)*[^\\/:*?"<>|]*$)";

bool MatchesEitherPattern(const std::string& path) {
  return std::regex_match(path, std::regex(kDrivePathPattern)) ||
         std::regex_match(path, std::regex(kEscapedDrivePathPattern));
}

}  // namespace

TEST(FileUtilsPathRulesTest, UpperCaseDriveLetter) {
  struct Case {
    std::string path, expected;
  } cases[] = {
      {R"(c:\dir\file.txt)", R"(C:\dir\file.txt)"},
      {R"(c:\)", R"(C:\)"},
      {R"(c:\\dir\\x)", R"(C:\\dir\\x)"},
      {R"(z:\dir\)", R"(Z:\dir\)"},
      {R"(d:\\)", R"(D:\\)"},
      {R"(C:\already)", R"(C:\already)"},
      {R"(e:\a b\c.d\)", R"(E:\a b\c.d\)"},
      {"f:\\\xC3\xA9t\xC3\xA9", "F:\\\xC3\xA9t\xC3\xA9"},
      // Left alone: not a well-formed drive path in either form.
      {"c:/dir", "c:/dir"},
      {"c:", "c:"},
      {R"(c:\dir\\x)", R"(c:\dir\\x)"},
      {R"(c:\\dir\x)", R"(c:\\dir\x)"},
      {R"(c:\\\dir)", R"(c:\\\dir)"},
      {R"(c:\a*b)", R"(c:\a*b)"},
      {R"(c:\a:b)", R"(c:\a:b)"},
      {R"(c:\a"b)", R"(c:\a"b)"},
      {R"(c:\a|b)", R"(c:\a|b)"},
      {R"(c:\a/b)", R"(c:\a/b)"},
      {R"(1:\dir)", R"(1:\dir)"},
      {R"(cd:\dir)", R"(cd:\dir)"},
      {"/usr/bin", "/usr/bin"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    FileUtils::UpperCaseDriveLetter(path);
    EXPECT_EQ(path, c.expected) << c.path;
    // The rule changes exactly the paths the expressions accept.
    EXPECT_EQ(path != c.path || (c.path[0] >= 'A' && c.path[0] <= 'Z'),
              MatchesEitherPattern(c.path))
        << c.path;
  }
}

TEST(FileUtilsPathRulesTest, DrivePatternsHaveTheirDefinedLengths) {
  EXPECT_EQ(kDrivePathPattern.size(), 46u);
  EXPECT_EQ(kEscapedDrivePathPattern.size(), 50u);
}

TEST(FileUtilsPathRulesTest, UpperCaseDriveLetterCopesWithLongPaths) {
  std::string path = "c:";
  for (int i = 0; i < 100000; ++i) path += "\\seg";
  std::string expected = path;
  expected[0] = 'C';
  FileUtils::UpperCaseDriveLetter(path);
  EXPECT_EQ(path, expected);
}

TEST(FileUtilsPathRulesTest, HasDotSegment) {
  for (const char* yes : {"../a", R"(.\a)", "a/./b", "a..b", "file..txt", "a./b", "..", "a/.."}) {
    EXPECT_TRUE(FileUtils::HasDotSegment(yes)) << yes;
  }
  for (const char* no : {"a.b", ".", "", "/a/b", R"(c:\dir\file.txt)", ".hidden"}) {
    EXPECT_FALSE(FileUtils::HasDotSegment(no)) << no;
  }
}
