#include "vexl2auth/TagContent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

class TagContentTest : public testing::Test {
 protected:
  void Write(const std::string& text, mode_t mode) {
    std::filesystem::create_directories(dir_.Sub("vexl2auth"));
    std::ofstream(TagContent::Path()) << text;
    chmod(TagContent::Path().c_str(), mode);
  }
  TempDir dir_;
  ScopedEnv state_{"KORVA_STATE_DIR", dir_.path()};
};

TEST_F(TagContentTest, DefaultWhenTheSettingIsMissing) {
  EXPECT_EQ(TagContent::Read(), TagContent::kDefault);
}

TEST_F(TagContentTest, ReadsEightHexDigitsOnlyFromARootOwnedFileOthersCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "the setting is trusted only when root owns it";
  struct Case {
    const char* text;
    mode_t mode;
    TagContent::Bytes expected;
  };
  const Case cases[] = {
      {"a1B2c3D4", 0600, {0xA1, 0xB2, 0xC3, 0xD4}},
      {"a1b2c3d4\n", 0644, {0xA1, 0xB2, 0xC3, 0xD4}},
      {"a1b2c3d4", 0620, TagContent::kDefault},  // group may write
      {"a1b2c3d4", 0602, TagContent::kDefault},  // others may write
      {"a1b2c3", 0600, TagContent::kDefault},
      {"a1b2c3d4e5", 0600, TagContent::kDefault},
      {"a1b2c3g4", 0600, TagContent::kDefault},
  };
  for (const Case& c : cases) {
    Write(c.text, c.mode);
    EXPECT_EQ(TagContent::Read(), c.expected) << c.text << " mode " << std::oct << c.mode;
  }
  Write("a1b2c3d4", 0600);
  ASSERT_EQ(chown(TagContent::Path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(TagContent::Read(), TagContent::kDefault) << "owned by another account";
}
