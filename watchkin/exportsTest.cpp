// The library through its exports, loaded as the identity layer loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

class WatchkinExportsTest : public testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(KORVA_WATCHKIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    create_ = reinterpret_cast<decltype(create_)>(dlsym(library_, "watchkin_create"));
    identify_ = reinterpret_cast<decltype(identify_)>(dlsym(library_, "watchkin_identify"));
    count_ = reinterpret_cast<decltype(count_)>(dlsym(library_, "watchkin_get_rule_count"));
    destroy_ = reinterpret_cast<decltype(destroy_)>(dlsym(library_, "watchkin_destroy"));
    for (const char* name : {"watchkin_reload_rules", "watchkin_get_version",
                             "watchkin_get_device_id"}) {
      EXPECT_NE(dlsym(library_, name), nullptr) << name;
    }
  }
  void TearDown() override {
    if (library_) dlclose(library_);
  }

  // The agent type, or "" when the process is not identified.
  std::string Identify(void* instance, const char* name, const char* command_line) {
    char type[64] = {};
    char detail[128] = {};
    return identify_(instance, name, command_line, type, sizeof type, detail, sizeof detail) == 1
               ? type
               : "";
  }

  TempDir state_;
  ScopedEnv state_env_{"KORVA_STATE_DIR", state_.path()};
  void* library_ = nullptr;
  void* (*create_)(const char*) = nullptr;
  int32_t (*identify_)(void*, const char*, const char*, char*, uint64_t, char*, uint64_t) =
      nullptr;
  uint64_t (*count_)(void*) = nullptr;
  void (*destroy_)(void*) = nullptr;
};

TEST_F(WatchkinExportsTest, WithoutAPathTheRulesComeFromTheStateFolderAsTheyChange) {
  void* instance = create_("");
  ASSERT_NE(instance, nullptr);  // no rules file yet: no rules
  EXPECT_EQ(count_(instance), 0u);
  EXPECT_EQ(Identify(instance, "claude", "claude"), "");

  std::filesystem::create_directories(state_.Sub("watchkin"));
  WriteFileBytes(state_.Sub("watchkin/agents.conf"), "claude = claude-code\n");
  EXPECT_EQ(Identify(instance, "claude", "claude"), "claude-code");
  EXPECT_EQ(count_(instance), 1u);

  WriteFileBytes(state_.Sub("watchkin/agents.conf"), "codex = codex\nclaude = anthropic\n");
  EXPECT_EQ(Identify(instance, "claude", "claude"), "anthropic");
  EXPECT_EQ(count_(instance), 2u);

  // A file that goes away keeps the rules last read.
  std::filesystem::remove(state_.Sub("watchkin/agents.conf"));
  EXPECT_EQ(Identify(instance, "codex", "codex"), "codex");
  destroy_(instance);
}

TEST_F(WatchkinExportsTest, ANamedRulesFileMustBeReadable) {
  EXPECT_EQ(create_(state_.Sub("missing.conf").c_str()), nullptr);
  EXPECT_EQ(create_(state_.path().c_str()), nullptr);  // a folder

  WriteFileBytes(state_.Sub("agents.conf"), "agent = demo-agent\n");
  void* instance = create_(state_.Sub("agents.conf").c_str());
  ASSERT_NE(instance, nullptr);
  char type[64] = {};
  char detail[128] = {};
  ASSERT_EQ(identify_(instance, "agent", "agent --go", type, sizeof type, detail, sizeof detail),
            1);
  EXPECT_STREQ(type, "demo-agent");
  EXPECT_STREQ(detail, "agent");
  destroy_(instance);
}

}  // namespace
