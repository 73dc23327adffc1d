// The command launcher's own parts: its client id and its command. Its run
// against a master is in tests/e2e/FrameworkHostTest.cpp.
#include "framework/KoProcessCmdLauncher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "security/account/AccountUtils.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using korva::KoProcessCmdLauncher;
using KorvaIPCModule::IPCMsg;

TEST(KoProcessCmdLauncherTest, TheClientIdKeepsItsOneAddressPart) {
  const std::string id = KoProcessCmdLauncher::MakeClientId("first.last");
  const std::string prefix = "cmd_launcher_first_last_";
  ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
  EXPECT_EQ(id.size(), prefix.size() + 36) << id;
  EXPECT_EQ(id.find('.'), std::string::npos);
  // A new UUID each time: launchers that run at once never share a stream.
  EXPECT_NE(KoProcessCmdLauncher::MakeClientId("first.last"), id);
  EXPECT_EQ(KoProcessCmdLauncher::MakeClientId("").rfind("cmd_launcher__", 0), 0u);
}

TEST(KoProcessCmdLauncherTest, OnlyTheWordUiMakesACommand) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"ui"}, {"ui", "further", "words"}}) {
    KoProcessCmdLauncher launcher("/nowhere", words);
    IPCMsg msg;
    msg.set_target("stale");
    ASSERT_TRUE(launcher.BuildCmdMsg(msg));
    EXPECT_EQ(msg.type(), IPCMsg::COMMAND);
    EXPECT_EQ(msg.msg_id(), "FRAMEWORK_CMD_SHOW_UI");
    EXPECT_EQ(msg.source(), launcher.client_id() + ".");
    EXPECT_EQ(msg.target(), "");
    EXPECT_EQ(msg.uid(), "");
    EXPECT_EQ(msg.error_code(), 0);
    ASSERT_EQ(msg.content_size(), 1);
    // The real name, "." and all.
    EXPECT_EQ(msg.content(0), AccountUtils::GetCurrentUserName());
  }
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{}, {"UI"}, {"uix"}, {"show", "ui"}}) {
    KoProcessCmdLauncher launcher("/nowhere", words);
    IPCMsg msg;
    EXPECT_FALSE(launcher.BuildCmdMsg(msg)) << (words.empty() ? "(none)" : words[0]);
  }
}

TEST(KoProcessCmdLauncherTest, UnsupportedWordsEndTheRunAtOnce) {
  TempDir dir;
  auto launcher = std::make_shared<KoProcessCmdLauncher>(dir.path(),
                                                         std::vector<std::string>{"help"});
  ASSERT_TRUE(launcher->Init(korva::FrameworkPolicy()));
  LogCapture log;
  launcher->Run();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "KoProcessCmdLauncher received unsupported cmd parameters"))
      << log.Dump();
  // Nothing was started: no connection was tried.
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, "Korva cmd launcher process waiting"));
}

}  // namespace
