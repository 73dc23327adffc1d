#include "platform/SessionChangeMonitor.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/FileFixtures.h"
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

  SessionChangeMonitor Make() const {
    SessionProvider::Sources sources;
    sources.logind_dir = Dir();
    sources.utmp_path = tmp_.Sub("no-utmp");
    sources.proc_dir = tmp_.Sub("no-proc");
    sources.user_runtime_dir = tmp_.Sub("no-run-user");
    return SessionChangeMonitor(SessionProvider(sources));
  }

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
