#include "security/account/AccountUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/UserToken.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

void WriteSession(const TempDir& root, const std::string& id, const std::string& state) {
  const UserToken me = UserToken::Current();
  std::filesystem::create_directories(root.Sub("run/systemd/sessions"));
  std::ofstream(root.Sub("run/systemd/sessions/" + id))
      << "UID=" << me.uid << "\nUSER=" << me.user << "\nACTIVE=" << (state == "active" ? 1 : 0)
      << "\nSTATE=" << state << "\n";
}

TEST(AccountUtilsTest, GetCurrentSessionIdTakesTheFirstActiveSession) {
  TempDir root;
  ScopedEnv system_root("KORVA_SYSTEM_ROOT", root.path());
  ScopedEnv fixed("KORVA_SESSION_USER", "");
  {
    LogCapture log;
    EXPECT_EQ(AccountUtils::GetCurrentSessionId(), 0u);
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, " AccountUtils::GetCurrentSessionId:session id is 0"));
    EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "session id is 0"));
  }
  WriteSession(root, "2", "online");
  WriteSession(root, "7", "active");
  WriteSession(root, "9", "active");
  LogCapture log;
  EXPECT_EQ(AccountUtils::GetCurrentSessionId(), 7u);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, " AccountUtils::GetCurrentSessionId:session id is 7"));
  EXPECT_FALSE(log.Has(KORVA_LOG_DEBUG, "session id is 0"));
}

}  // namespace
