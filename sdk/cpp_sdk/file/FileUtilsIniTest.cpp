#include <gtest/gtest.h>

#include <string>

#include "file/FileUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

class FileUtilsIniTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LogCapture log_;
  FileUtils files_;
  const std::string ini_ = dir_.Sub("settings.ini");
};

}  // namespace

TEST_F(FileUtilsIniTest, WriteCreatesTheFileAndReadsBackInAnyCase) {
  files_.SetIniValue(ini_, "Network", "Port", "58299");
  EXPECT_EQ(ReadFileBytes(ini_), "[Network]\nPort=58299\n");
  EXPECT_EQ(PermissionsOf(ini_), 0640);
  EXPECT_EQ(files_.GetIniValue(ini_, "Network", "Port"), "58299");
  EXPECT_EQ(files_.GetIniValue(ini_, "NETWORK", "port"), "58299");

  // The existing section and key are found whatever case the writer uses.
  files_.SetIniValue(ini_, "network", "PORT", "1");
  EXPECT_EQ(ReadFileBytes(ini_), "[Network]\nPort=1\n");
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"settings.ini"});
}

TEST_F(FileUtilsIniTest, MissingFileSectionOrKeyReadsEmpty) {
  EXPECT_EQ(files_.GetIniValue(ini_, "s", "k"), "");
  files_.SetIniValue(ini_, "s", "k", "v");
  EXPECT_EQ(files_.GetIniValue(ini_, "other", "k"), "");
  EXPECT_EQ(files_.GetIniValue(ini_, "s", "other"), "");
  FileUtils::RemoveIniKey(ini_, "S", "K");
  EXPECT_EQ(files_.GetIniValue(ini_, "s", "k"), "");
  // Removing what is not there changes nothing.
  FileUtils::RemoveIniKey(ini_, "s", "k");
  FileUtils::RemoveIniKey(dir_.Sub("none.ini"), "s", "k");
  EXPECT_FALSE(files_.CheckPathExists(dir_.Sub("none.ini")));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FileUtilsIniTest, OtherSectionsAndKeysAreKept) {
  WriteFileBytes(ini_,
                 "; settings\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nx=3\r\n");
  files_.SetIniValue(ini_, "A", "z", "new");
  files_.SetIniValue(ini_, "B", "x", "changed");
  files_.SetIniValue(ini_, "C", "w", "added");
  FileUtils::RemoveIniKey(ini_, "A", "y");
  EXPECT_EQ(ReadFileBytes(ini_),
            "; settings\n[A]\nx=1\nz=new\n\n[B]\nx=changed\n[C]\nw=added\n");
  EXPECT_EQ(files_.GetIniValue(ini_, "A", "x"), "1");
  EXPECT_EQ(files_.GetIniValue(ini_, "b", "X"), "changed");
}

TEST_F(FileUtilsIniTest, ValuesAreCutTo259Units) {
  struct Case {
    std::string value, expected;
  } cases[] = {
      {std::string(259, 'v'), std::string(259, 'v')},
      {std::string(300, 'v'), std::string(259, 'v')},
      // é is one UTF-16 unit and two bytes.
      {[] { std::string s; for (int i = 0; i < 300; ++i) s += "\xC3\xA9"; return s; }(),
       [] { std::string s; for (int i = 0; i < 259; ++i) s += "\xC3\xA9"; return s; }()},
      // A pair of units that would be split is left out whole.
      {std::string(258, 'v') + "\xF0\x9F\x98\x80", std::string(258, 'v')},
  };
  for (const Case& c : cases) {
    files_.SetIniValue(ini_, "s", "k", c.value);
    EXPECT_EQ(files_.GetIniValue(ini_, "s", "k"), c.expected);
  }
}

TEST_F(FileUtilsIniTest, FailedWritesAreLoggedAndCreateNothing) {
  const std::string no_folder = dir_.Sub("missing/settings.ini");
  files_.SetIniValue(no_folder, "s", "k", "v");
  EXPECT_FALSE(files_.CheckPathExists(dir_.Sub("missing")));
  files_.SetIniValue(ini_, "s", "k", "line\ninjected=1");
  EXPECT_FALSE(files_.CheckPathExists(ini_));
  EXPECT_EQ(log_.lines().size(), 2u);
}
