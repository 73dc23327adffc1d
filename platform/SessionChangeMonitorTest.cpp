#include "platform/SessionChangeMonitor.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/FakeLogindBus.h"
#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class SessionChangeMonitorTest : public ::testing::Test {
 protected:
  SessionChangeMonitorTest() { fs::create_directories(Dir()); }

  std::string Dir() const { return tmp_.Sub("sessions"); }

  void Write(const std::string& id, bool active, bool remote) {
    WriteFileBytes(Dir() + "/" + id,
                   std::string("UID=1000\nUSER=someone\nCLASS=user\n") +
                       (active ? "ACTIVE=1\nSTATE=active\n" : "ACTIVE=0\nSTATE=online\n") +
                       (remote ? "REMOTE=1\n" : "REMOTE=0\n"));
  }
  void Remove(const std::string& id) { fs::remove(Dir() + "/" + id); }

  // Without `locked_hint`, one that knows no lock state.
  SessionChangeMonitor Make(SessionChangeMonitor::LockedHint locked_hint = Unknown) const {
    SessionProvider::Sources sources;
    sources.logind_dir = Dir();
    sources.utmp_path = tmp_.Sub("no-utmp");
    sources.proc_dir = tmp_.Sub("no-proc");
    sources.user_runtime_dir = tmp_.Sub("no-run-user");
    return SessionChangeMonitor(SessionProvider(sources), std::move(locked_hint));
  }
  static std::optional<bool> Unknown(const std::string&) { return std::nullopt; }

  TempDir tmp_;
};

TEST_F(SessionChangeMonitorTest, NamesEachChangeAsTheWindowsEvent) {
  Write("5", true, false);
  SessionChangeMonitor monitor = Make();
  EXPECT_TRUE(monitor.Poll().empty());

  Write("6", true, true);
  EXPECT_EQ(monitor.Poll(),
            (std::vector<SessionChange>{{WTS_REMOTE_CONNECT, 6}, {WTS_SESSION_LOGON, 6}}));
  Write("5", false, false);
  EXPECT_EQ(monitor.Poll(), (std::vector<SessionChange>{{WTS_CONSOLE_DISCONNECT, 5}}));
  Write("5", true, false);
  EXPECT_EQ(monitor.Poll(), (std::vector<SessionChange>{{WTS_CONSOLE_CONNECT, 5}}));
  Remove("6");
  EXPECT_EQ(monitor.Poll(),
            (std::vector<SessionChange>{{WTS_REMOTE_DISCONNECT, 6}, {WTS_SESSION_LOGOFF, 6}}));
  Write("7", false, false);
  EXPECT_EQ(monitor.Poll(), (std::vector<SessionChange>{{WTS_SESSION_LOGON, 7}}));
  Remove("7");
  Remove("5");
  EXPECT_EQ(monitor.Poll(),
            (std::vector<SessionChange>{{WTS_CONSOLE_DISCONNECT, 5},
                                        {WTS_SESSION_LOGOFF, 5},
                                        {WTS_SESSION_LOGOFF, 7}}));
  EXPECT_TRUE(monitor.Poll().empty());
}

// Lock and unlock come from logind's LockedHint of the session, asked over
// the (here: a private) system bus while the sessions are its records.
TEST_F(SessionChangeMonitorTest, LockAndUnlockFollowLogindsLockedHint) {
  FakeLogindBus logind({"5", "c2"});
  ASSERT_TRUE(logind.ok());
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
  Write("5", true, false);
  SessionChangeMonitor monitor = Make(nullptr);
  EXPECT_TRUE(monitor.Poll().empty());

  logind.SetLocked("5", true);
  EXPECT_EQ(monitor.Poll(), (std::vector<SessionChange>{{WTS_SESSION_LOCK, 5}}));
  EXPECT_TRUE(monitor.Poll().empty());
  logind.SetLocked("5", false);
  EXPECT_EQ(monitor.Poll(), (std::vector<SessionChange>{{WTS_SESSION_UNLOCK, 5}}));
  // A session that appears locked; a session logind does not know keeps
  // its state.
  logind.SetLocked("c2", true);
  Write("c2", true, false);
  Write("9", true, false);
  EXPECT_EQ(monitor.Poll(), (std::vector<SessionChange>{{WTS_CONSOLE_CONNECT, 9},
                                                          {WTS_SESSION_LOGON, 9},
                                                          {WTS_CONSOLE_CONNECT, 0x80000002u},
                                                          {WTS_SESSION_LOGON, 0x80000002u},
                                                          {WTS_SESSION_LOCK, 0x80000002u}}));
}

TEST_F(SessionChangeMonitorTest, AnUnreadableListIsComparedLater) {
  Write("5", true, false);
  SessionChangeMonitor monitor = Make();
  // A file where the folder should be cannot be listed.
  fs::rename(Dir(), tmp_.Sub("aside"));
  WriteFileBytes(Dir(), "not a folder");
  EXPECT_TRUE(monitor.Poll().empty());

  fs::remove(Dir());
  fs::rename(tmp_.Sub("aside"), Dir());
  Write("6", false, false);
  EXPECT_EQ(monitor.Poll(), (std::vector<SessionChange>{{WTS_SESSION_LOGON, 6}}));
}

}  // namespace
