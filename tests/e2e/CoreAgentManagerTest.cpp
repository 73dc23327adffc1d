// The agent manager of the staged libkorva_core.so in the framework's module
// manager, in this process, with a recorder module that receives what it
// publishes: its policy, the connection commands and status, and a session
// event. The machine's facts are read under a fixture tree whose logind
// session records the test writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korva_agent_manager.pb.h"
#include "support/Eventually.h"
#include "support/FileFixtures.h"
#include "support/InProcessModuleHost.h"
#include "support/LogCapture.h"
#include "support/FakeLogindBus.h"
#include "support/LogindRecords.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/TempDir.h"
#include "support/TextFixtures.h"

namespace {

constexpr char kRecorder[] = "tester";
constexpr char kConnection[] = "CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE";
constexpr char kSystem[] = "CORE_EVT_COMMON_SYSTEM_EVENTS";

// The journal line of event `name` with `data` as the recorder received it.
std::string Received(const std::string& name, const std::string& data) {
  return std::string("OnEvent ") + kRecorder + " " + kRecorder + " " + name + " - 0 " +
         (data.empty() ? "-" : HexOf(data));
}

std::string Status(AgentManagerPB::ConnectionStatus status) {
  AgentManagerPB::ConnectionStatusMsg message;
  message.set_status(status);
  return Received(kConnection, message.SerializeAsString());
}

// The journal line of the system event `type` for `user`'s session.
std::string SessionNotice(AgentManagerPB::SystemEventType type, uint32_t session,
                          const std::string& user) {
  AgentManagerPB::SessionEvent notice;
  notice.set_sessionid(session);
  notice.set_username(user);
  AgentManagerPB::CommSystemEvent event;
  event.set_type(type);
  event.set_value(notice.SerializeAsString());
  return Received(kSystem, event.SerializeAsString());
}

std::string LocalLogin(uint32_t session, const std::string& user) {
  return SessionNotice(AgentManagerPB::USER_LOGIN_LOCAL, session, user);
}

// The recorder's policy members: it answers every connection status with
// "connected" (ConnectionStatusMsg, status 3) posted to the agent.
constexpr char kRecorderPolicy[] = R"(, "hex": true, "on_event": {
    "CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE": [{"event": "CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE",
                                                 "target": "agent", "data_hex": "0803"}]})";

class CoreAgentManagerTest : public testing::Test {
 protected:
  // The agent manager with `policy` (a JSON object) and the recorder,
  // which gets the connection status and the system events.
  void Start(const std::string& policy) {
    std::filesystem::create_directories(root_ + "/run/systemd/sessions");
    CopySignedFile(KORVA_CORE_LIBRARY, dir_.Sub("libkorva_core.so"));
    std::string routes;
    for (const char* command :
         {"CORE_CMD_AGENT_CONNECT", "CORE_CMD_AGENT_CONNECT_USER", "CORE_CMD_QUERY_DEVICE_ID",
          "CORE_CMD_QUERY_ZOD_SERVER", "CORE_CMD_QUERY_AGENT_CONNECTION_STATUS"}) {
      routes += std::string(routes.empty() ? "" : ", ") + R"({"command": ")" + command +
                R"(", "destination": "agent"})";
    }
    folder_.WritePolicy(R"({"modules": [
        {"id": "agent", "uuid": "A7AD8569-B9E1-4A3E-9DAF-3CC8D42CBD9D",
         "location": "libkorva_core.so", "policy": )" + policy + "}, " +
                        folder_.Module(kRecorder, "recorder", kRecorderPolicy) +
                        R"(], "routing": {"commands": [)" + routes + R"(], "events": [
        {"event": ")" + kConnection + R"(", "destinations": ["tester"]},
        {"event": ")" + kSystem + R"(", "destinations": ["tester"]}]}})");
    ASSERT_TRUE(host_.Start(dir_.path()));
  }
  std::string Send(const std::string& name) {
    int32_t code = -100;
    const std::string answer = host_.Send(kRecorder, name, std::string(), &code);
    EXPECT_EQ(code, 0) << name;
    return answer;
  }
  // The connection statuses the recorder received, in order.
  std::vector<std::string> Statuses() const {
    const std::string prefix = std::string("OnEvent ") + kRecorder + " " + kRecorder + " " +
                               kConnection + " ";
    std::vector<std::string> lines;
    for (const std::string& line : folder_.Journal()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  bool ParseErrorLogged() const {
    return log_.HasPrefix(KORVA_LOG_ERROR, "Failed to parse agent manager policy! Error: ");
  }

  TempDir dir_;
  RecorderFolder folder_{dir_};
  ScopedRuntimeFolders folders_{dir_.path()};
  const std::string root_ = dir_.Sub("root");
  ScopedEnv system_root_{"KORVA_SYSTEM_ROOT", root_};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  LogCapture log_;
  InProcessModuleHost host_;
};

TEST_F(CoreAgentManagerTest, AnEmptyPolicyConnectsOnceAndPublishesTheStatusAndSessions) {
  Start("{}");
  const std::string id = Send("CORE_CMD_QUERY_DEVICE_ID");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(Send("CORE_CMD_QUERY_ZOD_SERVER"), "");
  EXPECT_FALSE(ParseErrorLogged());

  // Connecting twice connects once. The recorder answers each status with
  // "connected", which the agent keeps without publishing it, and gives
  // on the query.
  Send("CORE_CMD_AGENT_CONNECT");
  Send("CORE_CMD_AGENT_CONNECT_USER");
  ASSERT_TRUE(folder_.WaitForLine(std::string("Sent ") + kRecorder + " " + kConnection))
      << folder_.Dump();
  Send("CORE_CMD_QUERY_AGENT_CONNECTION_STATUS");
  ASSERT_TRUE(folder_.WaitForLine(Status(AgentManagerPB::CONNECTED))) << folder_.Dump();
  EXPECT_EQ(Statuses(), (std::vector<std::string>{Status(AgentManagerPB::CONNECTING),
                                                  Status(AgentManagerPB::CONNECTED)}));

  // A local login, in a session whose id takes more than one byte.
  // The sessions listed when the monitor starts are its starting point.
  ASSERT_TRUE(Eventually(
      [&] { return log_.Has(KORVA_LOG_INFO, "[CommSystemEvent] Monitor thread starts."); }));
  WriteFileBytes(root_ + "/run/systemd/sessions/300", LogindRecord("daemon", true));
  EXPECT_TRUE(folder_.WaitForLine(LocalLogin(300, "daemon"))) << folder_.Dump() << log_.Dump();
}

// Lock and unlock of a logind session (its LockedHint, on a private system
// bus here) reach the subscribers as USER_CHANGED and USER_UNLOCK.
TEST_F(CoreAgentManagerTest, LockingAndUnlockingASessionArePublished) {
  FakeLogindBus logind({"300"});
  ASSERT_TRUE(logind.ok());
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
  Start("{}");
  ASSERT_TRUE(Eventually(
      [&] { return log_.Has(KORVA_LOG_INFO, "[CommSystemEvent] Monitor thread starts."); }));
  WriteFileBytes(root_ + "/run/systemd/sessions/300", LogindRecord("daemon", true));
  ASSERT_TRUE(folder_.WaitForLine(LocalLogin(300, "daemon"))) << folder_.Dump() << log_.Dump();

  logind.SetLocked("300", true);
  EXPECT_TRUE(folder_.WaitForLine(SessionNotice(AgentManagerPB::USER_CHANGED, 300, "daemon")))
      << folder_.Dump() << log_.Dump();
  logind.SetLocked("300", false);
  EXPECT_TRUE(folder_.WaitForLine(SessionNotice(AgentManagerPB::USER_UNLOCK, 300, "daemon")))
      << folder_.Dump() << log_.Dump();
}

TEST_F(CoreAgentManagerTest, AnEdrPortOfLettersEndsThePolicyThere) {
  Start(R"({"tenant_id": "t", "edr_port": "letters", "zod_server": "zod.test"})");
  EXPECT_TRUE(ParseErrorLogged()) << log_.Dump();
  // zod_server comes after the bad key: not applied; the module still runs.
  EXPECT_EQ(Send("CORE_CMD_QUERY_ZOD_SERVER"), "");
  EXPECT_EQ(Send("CORE_CMD_QUERY_DEVICE_ID").size(), 32u);
}

}  // namespace
