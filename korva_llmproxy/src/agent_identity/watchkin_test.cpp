#include "agent_identity/watchkin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "module_defs/module_file_lookup.h"
#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva::watchkin {
namespace {

class WatchkinTest : public ::testing::Test {
 protected:
  WatchkinTest() { WriteFileBytes(rules_, "coder\tcodex\n" + std::string(63, 't') + "\tlong\n"); }

  Watchkin Created(const std::string& library = KORVA_TEST_WATCHKIN) {
    auto loaded = load(library);
    EXPECT_TRUE(std::holds_alternative<WatchkinLibrary>(loaded));
    std::optional<Watchkin> made = create(std::get<WatchkinLibrary>(std::move(loaded)), rules_);
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }
  std::string Journal() const {
    std::ifstream in(temp_.Sub("journal"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir temp_;
  const std::string rules_ = temp_.Sub("rules.txt");
  ScopedEnv journal_{"KORVA_TEST_WATCHKIN_JOURNAL", temp_.Sub("journal")};
};

TEST_F(WatchkinTest, FoundInTheProductFolderElseTheBareNameGoesToTheLoader) {
  const std::string name = std::filesystem::path(KORVA_TEST_WATCHKIN).filename();
  std::filesystem::copy_file(KORVA_TEST_WATCHKIN, temp_.Sub(name));
  const std::string found = lookup_module_file(temp_.path(), name);
  EXPECT_EQ(found, temp_.Sub(name));
  EXPECT_TRUE(std::holds_alternative<WatchkinLibrary>(load(found)));

  // Not in the loader's search path either: the loader's own error.
  const std::string bare = lookup_module_file("", "libwatchkin-missing.so");
  EXPECT_EQ(bare, "libwatchkin-missing.so");
  const auto missing = load(bare);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_NE(std::get<std::string>(missing).find("libwatchkin-missing.so"), std::string::npos);
}

TEST_F(WatchkinTest, ALibraryWithoutReloadRulesFailsToLoad) {
  const auto loaded = load(KORVA_TEST_WATCHKIN_NO_RELOAD);
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  EXPECT_NE(std::get<std::string>(loaded).find("watchkin_reload_rules"), std::string::npos);
  // Nothing stays loaded: the library's unload ran.
  EXPECT_EQ(Journal(), "unload\n");
}

TEST_F(WatchkinTest, IdentifiesListedNamesWithTheirWholeType) {
  ScopedEnv device("KORVA_TEST_WATCHKIN_DEVICE_ID", "device-7");
  Watchkin watchkin = Created();
  EXPECT_EQ(rule_count(watchkin), 2u);
  EXPECT_EQ(version(watchkin), "test 1.0");
  EXPECT_EQ(device_id(watchkin), "device-7");

  const auto coder = identify(watchkin, "codex", "codex --run");
  ASSERT_TRUE(coder.has_value());
  EXPECT_EQ(coder->agent_type, "coder");
  EXPECT_EQ(coder->detail, "codex --run");
  const auto long_type = identify(watchkin, "long", "");
  ASSERT_TRUE(long_type.has_value());
  EXPECT_EQ(long_type->agent_type, std::string(63, 't'));

  EXPECT_FALSE(identify(watchkin, "bash", "bash").has_value());
  EXPECT_FALSE(identify(watchkin, std::string("codex\0x", 7), "codex").has_value());
  EXPECT_FALSE(identify(watchkin, "codex", std::string("a\0b", 3)).has_value());
}

TEST_F(WatchkinTest, OnlyResultOneIdentifies) {
  Watchkin watchkin = Created();
  ScopedEnv result("KORVA_TEST_WATCHKIN_RESULT", "2");
  EXPECT_FALSE(identify(watchkin, "codex", "codex").has_value());
}

TEST_F(WatchkinTest, DeviceIdIsNothingWhenTheLibraryGivesNull) {
  Watchkin watchkin = Created();
  EXPECT_FALSE(device_id(watchkin).has_value());
}

TEST_F(WatchkinTest, RefusedOrUnusableRulesGiveNothingAndUnload) {
  for (const std::string& rules : {std::string("rules\0.txt", 10), temp_.Sub("missing.txt")}) {
    auto loaded = load(KORVA_TEST_WATCHKIN);
    ASSERT_TRUE(std::holds_alternative<WatchkinLibrary>(loaded));
    EXPECT_FALSE(create(std::get<WatchkinLibrary>(std::move(loaded)), rules).has_value());
  }
  EXPECT_EQ(Journal(), "unload\nunload\n");
}

TEST_F(WatchkinTest, DroppingTheInstanceDestroysItOnceBeforeTheUnload) {
  {
    Watchkin first = Created();
    Watchkin moved = std::move(first);
  }
  EXPECT_EQ(Journal(), "destroy\nunload\n");
}

}  // namespace
}  // namespace korva::watchkin
