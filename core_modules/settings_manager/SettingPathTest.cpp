#include "settings_manager/SettingPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korva {
namespace {

TEST(SettingPathTest, ParsesOwnerAndKeys) {
  struct Case {
    std::string text;
    bool valid;
    std::string owner;
    std::vector<std::string> keys;
    std::string setting_id;
  };
  const Case cases[] = {
      {"System::language", true, "System", {"language"}, "System::language"},
      {"language", true, "M", {"language"}, "M::language"},
      {"System::a.b", true, "System", {"a", "b"}, "System::a.b"},
      {"a..b", true, "M", {"a", "", "b"}, "M::a..b"},
      // Module addresses carry full stops; the empty owner is the file ".json".
      {"p1.ui::x", true, "p1.ui", {"x"}, "p1.ui::x"},
      {"::x", true, "", {"x"}, ""},
      {"", false, "", {}, ""},
      {"a::b::c", false, "", {}, ""},
      {"System::", false, "", {}, ""},
      // Owners that would leave the settings folder.
      {"../x::k", false, "", {}, ""},
      {"..::k", false, "", {}, ""},
      {".::k", false, "", {}, ""},
      {"a\\b::k", false, "", {}, ""},
      {std::string("a\0b::k", 6), false, "", {}, ""},
      {"a\nb::k", false, "", {}, ""},
  };
  for (const Case& c : cases) {
    SettingPath path("M");
    EXPECT_EQ(path.Parse(c.text), c.valid) << c.text;
    EXPECT_EQ(path.owner(), c.owner) << c.text;
    EXPECT_EQ(path.keys(), c.keys) << c.text;
    EXPECT_EQ(path.GetSettingId(), c.setting_id) << c.text;
  }
}

TEST(SettingPathTest, AnUnsafeRequesterCannotOwnAPathWithoutOwner) {
  SettingPath path("../x");
  EXPECT_FALSE(path.Parse("k"));
  EXPECT_TRUE(path.Parse("Owner::k"));
}

TEST(SettingPathTest, EnclosingIdsWalkTheDotPrefixes) {
  EXPECT_EQ(SettingPath::EnclosingIds("S::a.b.c"),
            (std::vector<std::string>{"S::a.b.c", "S::a.b", "S::a"}));
  EXPECT_EQ(SettingPath::EnclosingIds("p.ui::a"), (std::vector<std::string>{"p.ui::a", "p"}));
  EXPECT_EQ(SettingPath::EnclosingIds(".a"), (std::vector<std::string>{".a"}));
  EXPECT_TRUE(SettingPath::EnclosingIds("").empty());
}

}  // namespace
}  // namespace korva
