// FrameworkMain's start-up: the role a command line selects, where each
// role logs, and the failures before any role runs. The roles themselves
// run end to end in tests/e2e/FrameworkHostTest.cpp.
#include "framework/FrameworkMain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/RuntimeFolders.h"
#include "security/CryptoUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using korva::FrameworkMain;

// Init with `words` after the program name.
bool InitWith(FrameworkMain& framework, const std::vector<std::string>& words) {
  std::vector<const char*> argv{"korva_framework"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  return framework.Init(static_cast<int>(argv.size()) - 1, argv.data());
}

class FrameworkMainTest : public testing::Test {
 protected:
  FrameworkMainTest() { WritePolicy(R"({"service": {"name": "KorvaTest"}})"); }

  void WritePolicy(const std::string& json) const { WriteFileBytes(dir_.Sub("policy.json"), json); }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(dir_.Sub(relative));
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
};

TEST_F(FrameworkMainTest, EachRoleWordSelectsItsModeAndItsLog) {
  struct Case {
    std::vector<std::string> words;
    int mode;
    std::string log_file;
  };
  const std::vector<Case> cases = {
      {{"process", "P1", "42"}, korva::MODE_PROCESS, "logs/P1/42_0.log"},
      {{"ui", "7", "ignored"}, korva::MODE_UI, "logs/7_0.log"},
      {{"cmd", "ui"}, korva::MODE_CMD, "logs/korva_0.log"},
      {{"cmd", "anything", "else"}, korva::MODE_CMD, "logs/korva_0.log"},
      {{"delete_user_cert", dir_.Sub("certs.json")}, korva::MODE_HANDLED, "logs/korva_0.log"},
  };
  for (const Case& c : cases) {
    FrameworkMain framework(dir_.path());
    ASSERT_TRUE(InitWith(framework, c.words)) << c.words[0];
    EXPECT_EQ(framework.GetMode(), c.mode) << c.words[0];
    EXPECT_TRUE(Exists(c.log_file)) << c.log_file;
  }
  // Data protection keeps its entropy under the state folder.
  EXPECT_EQ(CryptoUtils::GetInstance()->GetRootDir(), RuntimeFolders::StateDir());
}

TEST_F(FrameworkMainTest, AnythingElseIsLeftToTheServiceWords) {
  // "process" without its process id is no role; the unknown word makes the
  // process try to run as the service.
  LogCapture log;
  FrameworkMain framework(dir_.path());
  ASSERT_TRUE(InitWith(framework, {"process", "P1"}));
  EXPECT_EQ(framework.GetMode(), korva::MODE_SERVICE);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Unknown parameter: process")) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Korva in running mode: 1"));
}

TEST_F(FrameworkMainTest, StartUpFailsBeforeAnyRole) {
  {
    // No service name and no role word.
    WritePolicy("{}");
    LogCapture log;
    FrameworkMain framework(dir_.path());
    EXPECT_FALSE(InitWith(framework, {"install"}));
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Invalid parameter")) << log.Dump();
  }
  {
    // Ids that would name other folders or split addresses.
    WritePolicy(R"({"service": {"name": "KorvaTest"}})");
    const std::vector<std::vector<std::string>> unsafe = {
        {"process", "..", "1"}, {"process", "P1", "a.b"}, {"ui", "u/1"}, {"ui", ""}};
    for (const std::vector<std::string>& words : unsafe) {
      FrameworkMain framework(dir_.path());
      EXPECT_FALSE(InitWith(framework, words)) << words[1];
    }
    // logs/../1_0.log would have been the first one's.
    EXPECT_FALSE(Exists("1_0.log"));
    EXPECT_FALSE(Exists("logs/P1/a.b_0.log"));
  }
  {
    std::filesystem::remove(dir_.Sub("policy.json"));
    LogCapture log;
    FrameworkMain framework(dir_.path());
    EXPECT_FALSE(InitWith(framework, {"cmd", "ui"}));
    EXPECT_TRUE(
        log.Has(KORVA_LOG_ERROR, "Error loading from policy file " + dir_.Sub("policy.json")))
        << log.Dump();
  }
}

TEST_F(FrameworkMainTest, TheLoggingSectionPlacesTheLog) {
  const std::string elsewhere = dir_.Sub("elsewhere");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mylogs", "mylogs/korva_0.log"},
      {elsewhere, "elsewhere/korva_0.log"},
  };
  for (const auto& [path, log_file] : cases) {
    WritePolicy(R"({"service": {"name": "KorvaTest"},
                    "logging": {"path": ")" + path + R"(", "target": "file"}})");
    FrameworkMain framework(dir_.path());
    ASSERT_TRUE(InitWith(framework, {"cmd", "ui"}));
    EXPECT_TRUE(Exists(log_file)) << path;
  }
}

}  // namespace
