#include "platform/ProgramGroup.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "support/ScopedEnv.h"

namespace {

// Name and id of some group of the system other than the process's own.
std::optional<std::pair<std::string, gid_t>> OtherGroup() {
  std::optional<std::pair<std::string, gid_t>> found;
  setgrent();
  while (const group* entry = getgrent()) {
    if (entry->gr_gid == getegid()) continue;
    found.emplace(entry->gr_name, entry->gr_gid);
    break;
  }
  endgrent();
  return found;
}

}  // namespace

TEST(ProgramGroupTest, TheSettingNamesTheGroup) {
  const auto other = OtherGroup();
  ASSERT_TRUE(other.has_value());
  ScopedEnv setting(ProgramGroup::kSettingName, other->first);
  EXPECT_EQ(ProgramGroup::Id(), other->second);
}

TEST(ProgramGroupTest, AnUnknownGroupFallsBackToTheProcessGroup) {
  ScopedEnv setting(ProgramGroup::kSettingName, "korva-no-such-group");
  EXPECT_EQ(ProgramGroup::Id(), getegid());
}

TEST(ProgramGroupTest, WithoutSettingTheKorvaGroupWhenItExists) {
  ScopedEnv setting(ProgramGroup::kSettingName, "");
  struct group* korva = getgrnam(ProgramGroup::kDefaultName);
  EXPECT_EQ(ProgramGroup::Id(), korva != nullptr ? korva->gr_gid : getegid());
}
