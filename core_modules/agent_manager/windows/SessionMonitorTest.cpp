#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ConsoleControl.h"
#include "support/LogCapture.h"
#include "support/RecordingHostCallback.h"
#include "windows/SessionMonitor.h"

namespace korva::agent_manager_module {
namespace {

// The events the host was handed: "<type> <session id> <user>" for session
// events, "<type>" for the others.
std::vector<std::string> Published(const RecordingHostCallback& host) {
  std::vector<std::string> out;
  for (const RecordingHostCallback::Posted& posted : host.Events()) {
    EXPECT_EQ(posted.msg_id, "CORE_EVT_COMMON_SYSTEM_EVENTS");
    EXPECT_EQ(posted.target, "");
    AgentManagerPB::CommSystemEvent event;
    if (!event.ParseFromString(posted.data)) {
      out.push_back("<unparsable>");
      continue;
    }
    std::string line = AgentManagerPB::SystemEventType_Name(event.type());
    if (!event.value().empty()) {
      AgentManagerPB::SessionEvent session;
      if (!session.ParseFromString(event.value())) {
        line += " <unparsable session>";
      } else {
        line += " " + std::to_string(session.sessionid()) + " " + session.username();
      }
    }
    out.push_back(line);
  }
  return out;
}

Session Make(uint32_t id, const std::string& user, const std::string& station) {
  Session session;
  session.id = id;
  session.user = user;
  session.station = station;
  session.active = true;
  return session;
}

class SessionMonitorTest : public testing::Test {
 protected:
  RecordingHostCallback host_;
  SessionMonitor monitor_{
      SessionProvider(std::vector<Session>{Make(2, "alice", "Console"), Make(3, "bob", "pts/1"),
                                           Make(5, "", "Console"), Make(300, "carol", "Console")})};
  LogCapture log_;
};

TEST_F(SessionMonitorTest, SessionNoticesBecomeSessionEvents) {
  monitor_.SetCallback(&host_);
  struct Case {
    uint32_t code;
    uint32_t session;
    std::vector<std::string> published;
  };
  const std::vector<Case> cases = {
      {WTS_CONSOLE_CONNECT, 2, {"USER_LOGIN_LOCAL 2 alice"}},
      {WTS_SESSION_LOGON, 3, {"USER_LOGIN_REMOTE 3 bob"}},
      {WTS_REMOTE_CONNECT, 3, {"USER_LOGIN_REMOTE 3 bob"}},
      {WTS_SESSION_LOGON, 5, {}},
      {WTS_SESSION_LOGOFF, 2, {"USER_LOGOFF 2 alice"}},
      {WTS_SESSION_LOCK, 2, {"USER_CHANGED 2 alice"}},
      {WTS_CONSOLE_DISCONNECT, 9, {"USER_CHANGED 9 "}},
      {WTS_SESSION_UNLOCK, 2, {"USER_UNLOCK 2 alice"}},
      // A session id past 127 makes bytes that are not UTF-8 in the value.
      {WTS_SESSION_LOGON, 300, {"USER_LOGIN_LOCAL 300 carol"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    monitor_.HandleSessionChange(c.code, c.session);
    std::vector<std::string> all = Published(host_);
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
              c.published)
        << c.code << " " << c.session;
    seen = all.size();
  }
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[CommSystemEvent][session] Local connect 2 alice."));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[CommSystemEvent][session] User logged off 2."));
}

TEST_F(SessionMonitorTest, ShutdownIsPublishedWhileRegisteredAndCtrlCIsLeftAlone) {
  monitor_.SetCallback(&host_);
  ASSERT_TRUE(monitor_.Register());
  EXPECT_FALSE(ConsoleControl::Raise(CTRL_C_EVENT));
  EXPECT_TRUE(Published(host_).empty());
  EXPECT_TRUE(ConsoleControl::Raise(CTRL_SHUTDOWN_EVENT));
  EXPECT_EQ(Published(host_), std::vector<std::string>{"MACHINE_SHUT_DOWN"});
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[CommSystemEvent][session] System begin to shut down."));

  monitor_.Unregister();
  EXPECT_FALSE(ConsoleControl::Raise(CTRL_SHUTDOWN_EVENT));
  EXPECT_EQ(Published(host_).size(), 1u);
}

TEST_F(SessionMonitorTest, DestroyedMonitorIsNeverCalled) {
  {
    SessionMonitor gone(SessionProvider(std::vector<Session>{}));
    gone.SetCallback(&host_);
    ASSERT_TRUE(gone.Register());
  }
  EXPECT_FALSE(ConsoleControl::Raise(CTRL_SHUTDOWN_EVENT));
  EXPECT_TRUE(Published(host_).empty());
}

}  // namespace
}  // namespace korva::agent_manager_module
