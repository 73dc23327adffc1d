#include "platform/ProfileIni.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace {

class ProfileIniTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string ini_ = dir_.Sub("p.ini");
};

}  // namespace

TEST_F(ProfileIniTest, ReadsTheWindowsForms) {
  WriteFileBytes(ini_,
                 "\xEF\xBB\xBF[ First ]\r\n"
                 "  Name  =  spaced value  \r\n"
                 "quoted=\"  kept blanks \"\r\n"
                 "single='x'\r\n"
                 "half=\"open\r\n"
                 "eq=a=b\r\n"
                 "; hidden=1\r\n"
                 "bare\r\n"
                 "empty=\r\n"
                 "name=second entry\r\n"
                 "[first]\r\n"
                 "late=1\r\n");
  struct Case {
    std::string section, key;
    std::optional<std::string> value;
  } cases[] = {
      {"first", "name", "spaced value"},
      {" FIRST ", " NAME ", "spaced value"},
      {"first", "quoted", "  kept blanks "},
      {"first", "single", "x"},
      {"first", "half", "\"open"},
      {"first", "eq", "a=b"},
      {"first", "empty", ""},
      {"first", "; hidden", std::nullopt},
      {"first", "bare", std::nullopt},
      // Only the first of two sections of one name is read.
      {"first", "late", std::nullopt},
      {"second", "name", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileIni::Read(ini_, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
}

TEST_F(ProfileIniTest, WritesKeepTheRestOfTheFile) {
  WriteFileBytes(ini_, "\xEF\xBB\xBF[A]\r\nKey = old\r\n\r\n[B]\r\n");
  chmod(ini_.c_str(), 0600);
  ASSERT_TRUE(ProfileIni::Write(ini_, "a", "key", "new"));
  ASSERT_TRUE(ProfileIni::Write(ini_, "b", "k2", "v2"));
  EXPECT_EQ(ReadFileBytes(ini_), "\xEF\xBB\xBF[A]\nKey =new\n\n[B]\nk2=v2\n");
  EXPECT_EQ(PermissionsOf(ini_), 0600);
  ASSERT_TRUE(ProfileIni::DeleteKey(ini_, "A", "KEY"));
  EXPECT_EQ(ReadFileBytes(ini_), "\xEF\xBB\xBF[A]\n\n[B]\nk2=v2\n");
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"p.ini"});
}

TEST_F(ProfileIniTest, RefusesTextsThatWouldChangeTheFileStructure) {
  WriteFileBytes(ini_, "[s]\nk=v\n");
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"s", "k", "v\n[evil]"}, {"s", "k", "v\rx"}, {"s]x", "k", "v"}, {"s\n", "k", "v"},
      {"s", "k=x", "v"},       {"s", "", "v"},     {"s", "  ", "v"},  {"s", "[k", "v"},
      {"s", ";k", "v"},        {"s", "k\n", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ProfileIni::Write(ini_, c.section, c.key, c.value)) << c.section << c.key;
  }
  EXPECT_EQ(ReadFileBytes(ini_), "[s]\nk=v\n");
}
