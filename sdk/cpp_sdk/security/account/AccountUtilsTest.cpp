#include "security/account/AccountUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/UserToken.h"
#include "platform/WindowsFolders.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

Session MakeSession(uint32_t id, const std::string& user, bool active,
                    const std::string& station = "") {
  Session session;
  session.id = id;
  session.user = user;
  session.active = active;
  session.station = station;
  return session;
}

const Session kServices = MakeSession(0, "", false, "Services");

TEST(AccountUtilsTest, ChoosesTheCurrentSessionInListOrder) {
  struct Case {
    const char* what;
    std::vector<Session> sessions;
    uint32_t current_id;
    std::string current_user;
    bool has_active;
  } cases[] = {
      {"only the services session", {kServices}, 0, "", false},
      {"an inactive user session", {kServices, MakeSession(2, "alice", false)}, 0, "", false},
      {"two active sessions: the first",
       {kServices, MakeSession(3, "alice", true), MakeSession(5, "bob", true)}, 3, "alice",
       true},
      {"list order, not id order",
       {kServices, MakeSession(9, "carol", true), MakeSession(4, "dave", true)}, 9, "carol",
       true},
      {"an active session 0 counts for the id but not for the user",
       {MakeSession(0, "", true), MakeSession(4, "bob", true)}, 0, "bob", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SessionProvider sessions(c.sessions);
    LogCapture log;
    EXPECT_EQ(AccountUtils::GetCurrentSessionId(sessions), c.current_id);
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, " AccountUtils::GetCurrentSessionId:session id is " +
                                            std::to_string(c.current_id)));
    EXPECT_EQ(log.Has(KORVA_LOG_DEBUG, "session id is 0"), c.current_id == 0);
    EXPECT_EQ(AccountUtils::GetCurrentUserName(sessions), c.current_user);
    EXPECT_TRUE(log.HasPrefix(KORVA_LOG_DEBUG, "GetCurrentUserName: Session ID ")) << log.Dump();
    EXPECT_EQ(AccountUtils::HasActiveSession(sessions), c.has_active);
    std::vector<std::string> names = {"x"};
    AccountUtils::FillCurrentUserName(names, sessions);
    EXPECT_EQ(names, (std::vector<std::string>{"x", c.current_user}));
  }
}

TEST(AccountUtilsTest, ListsTheUsersOfSessionsThatHaveOne) {
  const SessionProvider sessions({kServices, MakeSession(2, "alice", true, "Console"),
                                  MakeSession(3, "", true, "tty3"),
                                  MakeSession(7, "alice", false, "pts/1"),
                                  MakeSession(8, "bob", false, "CONSOLE")});
  std::vector<std::string> names = {"before"};
  AccountUtils::GetAllUserName(names, sessions);
  EXPECT_EQ(names, (std::vector<std::string>{"before", "alice", "alice", "bob"}));

  const std::vector<UserSessionInfo> infos = AccountUtils::GetAllUserSessionInfo(sessions);
  ASSERT_EQ(infos.size(), 3u);
  struct Expected {
    const char* user;
    uint32_t id;
    bool console, active;
  } expected[] = {{"alice", 2, true, true}, {"alice", 7, false, false}, {"bob", 8, true, false}};
  for (size_t i = 0; i < infos.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(infos[i].userName, expected[i].user);
    EXPECT_EQ(infos[i].sessionId, expected[i].id);
    EXPECT_EQ(infos[i].isConsole, expected[i].console);
    EXPECT_EQ(infos[i].isActive, expected[i].active);
  }
}

TEST(AccountUtilsTest, SessionInfoOfOneSession) {
  const SessionProvider sessions(
      {kServices, MakeSession(2, "alice", true, "Console"), MakeSession(7, "bob", true, "pts/1")});
  UserSessionInfo alice = AccountUtils::GetUserSessionInfo(2, sessions);
  EXPECT_EQ(alice.userName, "alice");
  EXPECT_EQ(alice.sessionId, 2u);
  EXPECT_TRUE(alice.isConsole);
  EXPECT_TRUE(alice.isActive);
  EXPECT_FALSE(AccountUtils::GetUserSessionInfo(7, sessions).isConsole);
  UserSessionInfo services = AccountUtils::GetUserSessionInfo(0, sessions);
  EXPECT_EQ(services.userName, "");
  EXPECT_FALSE(services.isConsole);
  EXPECT_FALSE(services.isActive);

  LogCapture log;
  UserSessionInfo unknown = AccountUtils::GetUserSessionInfo(42, sessions);
  EXPECT_EQ(unknown.userName, "");
  EXPECT_EQ(unknown.sessionId, 0u);
  EXPECT_TRUE(unknown.isConsole);
  EXPECT_FALSE(unknown.isActive);
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN,
                      "GetUserSessionInfo failed WTSQuerySessionInformationW error 7022, id 42."))
      << log.Dump();
}

TEST(AccountUtilsTest, SessionsThatCannotBeListed) {
  TempDir root;
  std::ofstream(root.Sub("file")) << "x";
  // A logind folder that is a file cannot be listed.
  const SessionProvider sessions(
      SessionProvider::Sources{root.Sub("file"), root.Sub("utmp"), root.Sub("proc"), "", ""});
  LogCapture log;
  EXPECT_EQ(AccountUtils::GetCurrentSessionId(sessions), 0u);
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, " AccountUtils::GetCurrentSessionId"));
  EXPECT_EQ(AccountUtils::GetCurrentUserName(sessions), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "GetCurrentUserName: WTSEnumerateSessions failed 3."))
      << log.Dump();
  std::vector<std::string> names;
  AccountUtils::GetAllUserName(names, sessions);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "GetAllUserName: WTSEnumerateSessions failed 3."));
  EXPECT_TRUE(AccountUtils::GetAllUserSessionInfo(sessions).empty());
  EXPECT_TRUE(
      log.Has(KORVA_LOG_WARN, "GetAllUserSessionInfo failed, WTSEnumerateSessions error 3."));
  EXPECT_FALSE(AccountUtils::HasActiveSession(sessions));
}

TEST(AccountUtilsTest, DefaultProviderReadsTheSystemSessions) {
  TempDir root;
  ScopedEnv system_root("KORVA_SYSTEM_ROOT", root.path());
  ScopedEnv fixed("KORVA_SESSION_USER", UserToken::Current().user);
  // No logind or utmp session: the fixed session, after the services one.
  EXPECT_EQ(AccountUtils::GetCurrentSessionId(), 1u);
  EXPECT_EQ(AccountUtils::GetCurrentUserName(), UserToken::Current().user);
}

TEST(AccountUtilsTest, UserHomeDirIsComposed) {
  struct Case {
    std::string name, home;
  } cases[] = {
      {"alice", "/home/alice/"},
      {"korva-no-such-user", "/home/korva-no-such-user/"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"../x", ""},
      {"a/b", ""},
      {"a\\b", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(AccountUtils::GetUserHomeDir(c.name), c.home);
    EXPECT_EQ(log.Has(KORVA_LOG_WARN, "User name is empty, failed to get user home directory."),
              c.home.empty());
  }
  // A table with Windows values gives the Windows form, with "/" where a
  // separator is inserted.
  WindowsFolders windows;
  windows.users = "D:\\Users";
  WindowsFolders::Install(windows);
  EXPECT_EQ(AccountUtils::GetUserHomeDir("alice"), "D:\\Users/alice/");
  WindowsFolders::Install(WindowsFolders());
}

TEST(AccountUtilsTest, ProfileDirOfTheSessionUser) {
  TempDir root;
  ScopedEnv system_root("KORVA_SYSTEM_ROOT", root.path());
  const UserToken me = UserToken::Current();
  {
    // No session: the caller's own home, after the warning.
    ScopedEnv fixed("KORVA_SESSION_USER", "");
    LogCapture log;
    EXPECT_EQ(AccountUtils::GetCurrentUserProfileDir(), me.home + "/");
    EXPECT_TRUE(log.HasPrefix(KORVA_LOG_WARN, "WTSQueryUserToken failed,lastError "));
  }
  if (geteuid() != 0) GTEST_SKIP() << "another user's token takes root";
  ScopedEnv fixed("KORVA_SESSION_USER", "nobody");
  const std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody.has_value());
  LogCapture log;
  EXPECT_EQ(AccountUtils::GetCurrentUserProfileDir(), nobody->home + "/");
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_WARN, "WTSQueryUserToken failed")) << log.Dump();
}

}  // namespace
