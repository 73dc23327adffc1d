#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file/FileUtils.h"
#include "support/ScopedEnv.h"

namespace {

struct TextCase {
  std::string in;
  std::string out;
};

TEST(FileUtilsPathTest, JoinPathNeverInspectsItsParts) {
  struct Case {
    std::vector<std::string> parts;
    bool trailing;
    bool leading;
    std::string out;
  } cases[] = {
      {{}, false, false, ""},
      {{}, true, false, "/"},
      {{"a"}, false, true, "/a"},
      {{"a", "b"}, false, true, "/a/b"},
      {{"a", "b"}, true, true, "/a/b/"},
      {{"a", "b"}, false, false, "a/b"},
      {{"a", ""}, false, false, "a/"},
      {{"a/", "\\b"}, false, false, "a//\\b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::JoinPath(c.parts, c.trailing, c.leading), c.out) << c.out;
  }
}

TEST(FileUtilsPathTest, NormalizePathSeparatorsResolvesDotsLexically) {
  struct Case {
    std::string in;
    bool trailing;
    std::string out;
  } cases[] = {
      {"C:/a/./b/../c", false, "C:/a/c"},
      {"/a/b", false, "/a/b"},
      {"\\a\\b", false, "a/b"},  // only a leading slash survives
      {"../x", false, "x"},
      {"a//b/", true, "a/b/"},
      {"", true, ""},
      {"\\\\srv\\x\\..\\y", true, "\\\\srv\\x\\..\\y"},  // network paths stay
      {"a/../../b", false, "b"},
      {"/", false, "/"},
      {"/", true, "//"},
      {"/opt/korva\\core/./resource/logo.png", false, "/opt/korva/core/resource/logo.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::NormalizePathSeparators(c.in, c.trailing), c.out) << c.in;
  }
}

TEST(FileUtilsPathTest, CombinePathKeepsRootedRelativePaths) {
  struct Case {
    std::string base;
    std::string relative;
    std::string out;
  } cases[] = {
      {"C:/a", "b", "C:/a/b"},       {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:/a/", "b", "C:/a/b"},      {"C:/a", "D:\\b", "D:\\b"},
      {"C:/a", "D:/b", "D:/b"},      {"C:/a", "C:", "C:"},
      {"C:/a", "C:b", "C:/a/C:b"},   {"/srv", "\\\\host\\share", "\\\\host\\share"},
      {"", "b", "b"},                {"a", "", "a"},
      {"/srv", "/etc/x", "/etc/x"},  {"C:/a", "\\b", "\\b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::CombinePath(c.base, c.relative), c.out) << c.base << " + " << c.relative;
  }
}

TEST(FileUtilsPathTest, RemoveDuplicateSeparatorsKeepsTheFirstCharacter) {
  const TextCase cases[] = {
      {"a//b", "a/b"},           {"//", "/"},
      {"C:/", "C:"},             {"/", "/"},
      {"//srv///share/", "//srv/share"},
      {"a\\\\b", "a\\\\b"},      // only the platform separator collapses
      {"", ""},
  };
  for (const TextCase& c : cases) {
    std::string path = c.in;
    FileUtils::RemoveDuplicateSeparators(path);
    EXPECT_EQ(path, c.out) << c.in;
  }
}

TEST(FileUtilsPathTest, DirAndFileNameSplitAtTheLastSeparatorOfEitherKind) {
  EXPECT_EQ(FileUtils::GetDirOfPath(std::string("file")), "");
  EXPECT_EQ(FileUtils::GetDirOfPath(std::string("a/b\\c")), "a/b\\");
  EXPECT_EQ(FileUtils::GetDirOfPath(std::u16string(u"a\\b/c")), u"a\\b/");
  EXPECT_EQ(FileUtils::GetFileNameOfPath(std::string("a/b\\")), "");
  EXPECT_EQ(FileUtils::GetFileNameOfPath(std::string("a/b\\c.txt")), "c.txt");
  EXPECT_EQ(FileUtils::GetFileNameOfPath(std::string("name")), "name");
  EXPECT_EQ(FileUtils::GetFileNameOfPath(std::u16string(u"x/\u00e9t\u00e9")), u"\u00e9t\u00e9");

  const TextCase last[] = {
      {"C:\\a\\b\\\\", "b"}, {"/\\//", ""}, {"name", "name"}, {"/usr/lib/", "lib"}, {"", ""},
  };
  for (const TextCase& c : last) EXPECT_EQ(FileUtils::GetLastPathComponent(c.in), c.out) << c.in;
}

TEST(FileUtilsPathTest, SplitAtFirstSeparator) {
  using Pair = std::pair<std::u16string, std::u16string>;
  EXPECT_EQ(FileUtils::SplitAtFirstSeparator(u"a\\b/c"), Pair(u"a", u"b/c"));
  EXPECT_EQ(FileUtils::SplitAtFirstSeparator(u"/a"), Pair(u"", u"a"));
  EXPECT_EQ(FileUtils::SplitAtFirstSeparator(u"abc"), Pair(u"abc", u""));
  EXPECT_EQ(FileUtils::SplitAtFirstSeparator(u""), Pair(u"", u""));
}

TEST(FileUtilsPathTest, ModulePathsNameThisTestProgram) {
  const std::string module = FileUtils::GetModuleFilePath();
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(module.front(), '/');
  struct stat info {};
  ASSERT_EQ(stat(module.c_str(), &info), 0) << module;
  EXPECT_TRUE(S_ISREG(info.st_mode));

  const std::string dir = FileUtils::GetModuleDirPath("");
  EXPECT_EQ(dir + "/" + FileUtils::GetFileNameOfPath(module), module);
  EXPECT_EQ(FileUtils::GetModuleDirPath("x.ini"), dir + "/x.ini");
  EXPECT_EQ(FileUtils::GetModuleDirPath("/x.ini"), dir + "//x.ini");
}

TEST(FileUtilsPathTest, SystemTempPathEndsWithASeparator) {
  {
    ScopedEnv tmpdir("TMPDIR", "/var/tmp/korva-test");
    EXPECT_EQ(FileUtils::GetSystemTempPath(), "/var/tmp/korva-test/");
  }
  {
    ScopedEnv tmpdir("TMPDIR", "/var/tmp/");
    EXPECT_EQ(FileUtils::GetSystemTempPath(), "/var/tmp/");
  }
  ScopedEnv tmpdir("TMPDIR", "");
  EXPECT_EQ(FileUtils::GetSystemTempPath(), "/tmp/");
}

TEST(FileUtilsPathTest, ExpandEnvVarsReplacesKnownNamesOnly) {
  ScopedEnv dir("KORVA_TEST_DIR", "/opt/k\xc3\xb6rva");
  ScopedEnv empty("KORVA_TEST_EMPTY", "");
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"", u""},
      {u"%KORVA_TEST_DIR%/bin", u"/opt/k\u00f6rva/bin"},
      {u"a%KORVA_TEST_DIR%%KORVA_TEST_DIR%b", u"a/opt/k\u00f6rva/opt/k\u00f6rvab"},
      {u"%KORVA_TEST_UNSET%/x", u"%KORVA_TEST_UNSET%/x"},
      {u"%KORVA_TEST_UNSET%KORVA_TEST_DIR%", u"%KORVA_TEST_UNSET%KORVA_TEST_DIR%"},
      {u"x%KORVA_TEST_EMPTY%y", u"xy"},
      {u"50%", u"50%"},
      {u"%%", u"%%"},
      {u"100% %KORVA_TEST_DIR%", u"100% %KORVA_TEST_DIR%"},
      {u"%A=B%", u"%A=B%"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileUtils::ExpandEnvVars(c.in), c.out);
}

TEST(FileUtilsPathTest, QuotePathQuotesInPlaceWhenThePathHoldsABlank) {
  std::u16string spaced = u"/opt/my app/k\u00f6rva";
  EXPECT_EQ(FileUtils::QuotePath(spaced), "\"/opt/my app/k\xc3\xb6rva\"");
  EXPECT_EQ(spaced, u"\"/opt/my app/k\u00f6rva\"");

  std::u16string plain = u"/opt/korva";
  EXPECT_EQ(FileUtils::QuotePath(plain), "/opt/korva");
  EXPECT_EQ(plain, u"/opt/korva");
}

TEST(FileUtilsPathTest, CanonicalizePathRemovesDotSegments) {
  const TextCase cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"C:\\a\\.\\b\\..\\c", "C:/a/c"},
      {"C:\\..\\..\\x", "C:/x"},
      {"/../x", "/x"},
      {"a/b/../../..", ""},
      {"a/./b/", "a/b/"},
      {"\\\\srv\\share\\.\\x", "\\\\srv/share/x"},
      {"C:", "C:"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    std::string out = "untouched";
    EXPECT_TRUE(FileUtils::CanonicalizePath(c.in, out)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }

  std::u16string wide;
  EXPECT_TRUE(FileUtils::CanonicalizePath(std::u16string(u"/d\u00e9j\u00e0/./x/.."), wide));
  EXPECT_EQ(wide, u"/d\u00e9j\u00e0");
}

TEST(FileUtilsPathTest, CanonicalizePathRefusesLongPathsAndLeavesTheOutputAlone) {
  const std::string longest_accepted = "/" + std::string(258, 'a');
  std::string out;
  EXPECT_TRUE(FileUtils::CanonicalizePath(longest_accepted, out));
  EXPECT_EQ(out, longest_accepted);

  out = "untouched";
  EXPECT_FALSE(FileUtils::CanonicalizePath(longest_accepted + "a", out));
  EXPECT_EQ(out, "untouched");

  std::u16string wide_out = u"untouched";
  EXPECT_FALSE(FileUtils::CanonicalizePath(std::u16string(260, u'a'), wide_out));
  EXPECT_EQ(wide_out, u"untouched");
}

TEST(FileUtilsPathTest, DrivesAreLocalWithoutMappings) {
  EXPECT_EQ(FileUtils::GetDriveRemoteName(u"Z:\\dir"), u"Z:\\dir");
  EXPECT_FALSE(FileUtils::IsRemoteDrive(u"/proc"));  // a file system that is local everywhere
  EXPECT_FALSE(FileUtils::IsRemoteDrive(u"/no/such/folder/at/all"));
  EXPECT_FALSE(FileUtils::IsRemoteDrive(u""));
}

TEST(FileUtilsPathTest, UncAndMupAreTextTests) {
  EXPECT_FALSE(FileUtils::IsUncPath(std::string("\\\\")));
  EXPECT_TRUE(FileUtils::IsUncPath(std::string("\\\\s")));
  EXPECT_FALSE(FileUtils::IsUncPath(std::string("//srv/share")));
  EXPECT_TRUE(FileUtils::IsUncPath(std::u16string(u"\\\\srv\\share")));
  EXPECT_FALSE(FileUtils::IsUncPath(std::u16string(u"\\a\\b")));

  EXPECT_TRUE(FileUtils::IsMupPath("\\device\\mup\\server\\share"));
  EXPECT_TRUE(FileUtils::IsMupPath("\\Device\\Mup\\"));
  EXPECT_FALSE(FileUtils::IsMupPath("\\Device\\Mup"));
  EXPECT_FALSE(FileUtils::IsMupPath("/Device/Mup/server"));
}

TEST(FileUtilsPathTest, PlatformConstants) {
  EXPECT_EQ(FileUtils::GetPathSeparator(), "/");
  EXPECT_EQ(FileUtils::GetPathSeparatorW(), u"/");
  EXPECT_EQ(FileUtils::GetExecutableSuffix(), "");
  EXPECT_EQ(FileUtils::MakeFileSize(0xFFFFFFFFu, 0), 0xFFFFFFFFull);
  EXPECT_EQ(FileUtils::MakeFileSize(2, 1), 0x100000002ull);
  EXPECT_EQ(FileUtils::MakeFileSize(0, 0x80000000u), 0x8000000000000000ull);
}

}  // namespace
