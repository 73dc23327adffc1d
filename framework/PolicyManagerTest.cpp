#include "framework/PolicyManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "framework/LogConfigParser.h"
#include "framework/PolicyParser.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using korva::PolicyManager;

class PolicyManagerTest : public testing::Test {
 protected:
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = dir_.Sub(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  TempDir dir_;
  PolicyManager manager_{std::make_unique<korva::PolicyParser>()};
};

TEST_F(PolicyManagerTest, MissingOrEmptyFileKeepsThePolicy) {
  ASSERT_TRUE(manager_.LoadPolicyFile(
      WriteFile("policy.json", R"({"product": {"id": "first"}})").c_str()));

  for (const std::string& path : {dir_.Sub("missing.json"), WriteFile("empty.json", "")}) {
    LogCapture log;
    EXPECT_FALSE(manager_.LoadPolicyFile(path.c_str()));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Error loading from policy file " + path)) << log.Dump();
    EXPECT_EQ(manager_.GetPolicy().GetProduct().id, "first");
  }
  EXPECT_FALSE(manager_.LoadPolicyFile(nullptr));
  EXPECT_EQ(manager_.GetPolicy().GetProduct().id, "first");
}

TEST_F(PolicyManagerTest, UnparsableContentLoadsTheDefaults) {
  ASSERT_TRUE(manager_.LoadPolicyFile(
      WriteFile("policy.json", R"({"ipc": {}, "product": {"id": "first"}})").c_str()));
  for (const char* content : {"{not json", "[1, 2]"}) {
    ASSERT_TRUE(manager_.LoadPolicyFile(WriteFile("bad.json", content).c_str()));
    EXPECT_EQ(manager_.GetPolicy().GetProduct().id, "");
    EXPECT_EQ(manager_.GetPolicy().GetIpcInfo().default_port, 48299u);
  }
}

// A policy that does not parse is named in the log with the position of
// its first fault.
TEST_F(PolicyManagerTest, AnUnparsableFileIsNamedWithItsLineAndColumn) {
  struct Case {
    std::string content;
    std::string fault;
  };
  const Case cases[] = {
      {"{\n  \"ipc\": {\"default_port\": 1}\n  \"product\": {}\n}",
       "line 3, column 3: Missing ',' or '}' in object declaration"},
      {"{\n  \"ipc\": {\"default_port\": 1",
       "line 2, column 28: Missing ',' or '}' in object declaration"},
      {"[1, 2]", "the root is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = WriteFile("policy.json", c.content);
    LogCapture log;
    ASSERT_TRUE(manager_.LoadPolicyFile(path.c_str()));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Policy file " + path + " does not parse: " + c.fault))
        << log.Dump();
  }
  LogCapture log;
  ASSERT_TRUE(manager_.LoadPolicyFile(WriteFile("policy.json", "{}").c_str()));
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_ERROR, "Policy file ")) << log.Dump();
}

TEST_F(PolicyManagerTest, ALoadReplacesEverySectionInPlace) {
  korva::FrameworkPolicy& policy = manager_.GetPolicy();
  ASSERT_TRUE(manager_.LoadPolicyFile(WriteFile("a.json", R"({
    "product": {"id": "a"}, "modules": [{"id": "1"}],
    "routing": {"commands": [{"command": "C", "destination": "1"}]}
  })").c_str()));
  EXPECT_EQ(policy.GetProduct().id, "a");

  ASSERT_TRUE(manager_.LoadPolicyFile(WriteFile("b.json", R"({"service": {"name": "b"}})").c_str()));
  EXPECT_EQ(policy.GetServiceInfo().name, "b");
  EXPECT_EQ(policy.GetProduct().id, "");
  EXPECT_TRUE(policy.GetModules().empty());
  EXPECT_EQ(policy.GetCommandDestination("C"), "");
}

TEST(PolicyManagerLogConfigTest, LoadsTheLoggingSection) {
  TempDir dir;
  const std::string path = dir.Sub("policy.json");
  std::ofstream(path) << R"({"logging": {"level": "error", "target": "terminal"}})";
  PolicyManager manager(std::make_unique<korva::LogConfigParser>());
  ASSERT_TRUE(manager.LoadPolicyFile(path.c_str()));
  EXPECT_EQ(manager.GetPolicy().GetLogConfig().level, "error");
  EXPECT_EQ(manager.GetPolicy().GetLogConfig().target, "terminal");
}

}  // namespace
