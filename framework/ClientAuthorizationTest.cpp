#include "framework/ClientAuthorization.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <map>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace {

using korva::ClientAuthorization;
using KorvaIPCModule::IPCMsg;

constexpr auto kPolicy = IPCMsg::POLICY;
constexpr auto kCommand = IPCMsg::COMMAND;
constexpr auto kEvent = IPCMsg::EVENT;

ClientAuthorization::Routes TestRoutes() {
  static const std::map<std::string, std::string> kCommands = {
      {"CORE_CMD_QUERY_SETTING", "settings"},
      {"CORE_CMD_QUERY_LOCAL_PKCS12", "certs"},
      {"EXAMPLE_CMD_HELLO", "example1.pinger"},
      {"FRAMEWORK_CMD_SHOW_UI", "uihost"},
  };
  static const std::map<std::string, std::vector<std::string>> kEvents = {
      {"KORVA_UI_ALERT_RESPONSE_EVENT", {"responder"}},
      {"KORVA_UI_SHOW_ALERT_INFO_EVENT", {".uihost."}},
      {"SLAVE_EVT", {"responder", "example1.x"}},
  };
  return {[](const std::string& name) {
            const auto found = kCommands.find(name);
            return found != kCommands.end() ? found->second : std::string();
          },
          [](const std::string& name) {
            const auto found = kEvents.find(name);
            return found != kEvents.end() ? found->second : std::vector<std::string>();
          }};
}

IPCMsg Msg(IPCMsg::MsgType type, const std::string& source, const std::string& target,
           const std::string& name, const std::string& content = "") {
  IPCMsg msg;
  if (!content.empty()) msg.add_content(content);
  msg.set_type(type);
  msg.set_source(source);
  msg.set_target(target);
  msg.set_msg_id(name);
  return msg;
}

// The uid of the account "nobody".
const uint32_t kNobody = getpwnam("nobody") != nullptr ? getpwnam("nobody")->pw_uid : 65534;

class ClientAuthorizationTest : public testing::Test {
 protected:
  ClientAuthorizationTest() : authorization_(TestRoutes()) {
    authorization_.Admit("example1", 0);
    // The launcher of the user "nobody", and one of root.
    authorization_.Admit("cmd_launcher_7", kNobody);
    authorization_.Admit("cmd_launcher_root", 0u);
    authorization_.Admit("korva_ui_alice", 1000);
    authorization_.Admit("korva_ui_alice_2", 1000);
    authorization_.Admit("korva_ui_bob", 1001);
    authorization_.Admit("korva_ui_nobody", kNobody);
  }

  ClientAuthorization authorization_;
};

TEST_F(ClientAuthorizationTest, EachClassSendsOnlyWhatItsJobNeeds) {
  struct Row {
    IPCMsg::MsgType type;
    const char* source;
    const char* target;
    const char* name;
    bool allowed;
    const char* content = "";
  };
  const Row rows[] = {
      // A product process keeps every right but the policy.
      {kCommand, "example1.pinger", "", "CORE_CMD_QUERY_LOCAL_PKCS12", true},
      {kEvent, "example1.pinger", "llmproxy", "PROXY_DISABLE", true},
      {kEvent, "example1.pinger", "korva_ui_bob.ui", "KORVA_UI_SHOW_ALERT_INFO_EVENT", true},
      {kPolicy, "example1.pinger", "certs", "certs", false},
      // Every client's handshake.
      {kEvent, "cmd_launcher_7", "", "KORVA_EVENT_HEARTBEAT", true},
      {kEvent, "korva_ui_bob", "", "KORVA_EVENT_HEARTBEAT", true},
      // The launcher asks for the ui, and for nothing else.
      {kCommand, "cmd_launcher_7.", "", "FRAMEWORK_CMD_SHOW_UI", true, "nobody"},
      {kCommand, "cmd_launcher_7", "uihost", "FRAMEWORK_CMD_SHOW_UI", true, "nobody"},
      {kCommand, "cmd_launcher_7.", "example1.pinger", "FRAMEWORK_CMD_SHOW_UI", false, "nobody"},
      // ... for its own user: root's launcher for anyone's.
      {kCommand, "cmd_launcher_7.", "", "FRAMEWORK_CMD_SHOW_UI", false, "root"},
      {kCommand, "cmd_launcher_7.", "", "FRAMEWORK_CMD_SHOW_UI", false, ""},
      {kCommand, "cmd_launcher_root.", "", "FRAMEWORK_CMD_SHOW_UI", true, "nobody"},
      {kEvent, "cmd_launcher_7", "uihost", "FRAMEWORK_CMD_SHOW_UI", false},
      {kPolicy, "cmd_launcher_7", "certs", "certs", false},
      {kCommand, "cmd_launcher_7", "", "CORE_CMD_QUERY_LOCAL_PKCS12", false},
      {kCommand, "cmd_launcher_7", "", "CORE_CMD_QUERY_SETTING", false},
      {kEvent, "cmd_launcher_7", "llmproxy", "PROXY_DISABLE", false},
      {kCommand, "cmd_launcher_7", "example1.pinger", "EXAMPLE_CMD_HELLO", false},
      {kEvent, "cmd_launcher_7", "korva_ui_bob.ui", "KORVA_UI_SHOW_ALERT_INFO_EVENT", false},
      // The ui: its routed commands and events, inside the master.
      {kCommand, "korva_ui_alice.ui", "", "CORE_CMD_QUERY_SETTING", true},
      {kCommand, "korva_ui_alice.ui", "", "KORVA_UI_CMD_UNROUTED", true},
      {kCommand, "korva_ui_nobody.ui", "", "FRAMEWORK_CMD_SHOW_UI", true, "nobody"},
      {kCommand, "korva_ui_nobody.ui", "", "FRAMEWORK_CMD_SHOW_UI", false, "root"},
      {kEvent, "korva_ui_alice.ui", "", "KORVA_UI_ALERT_RESPONSE_EVENT", true},
      {kEvent, "korva_ui_alice.ui", "", "KORVA_UI_EVENT_UNROUTED", true},
      // (the ui process routes an event itself, to each destination)
      {kEvent, "korva_ui_alice.ui", "responder", "KORVA_UI_ALERT_RESPONSE_EVENT", true},
      // ... its own user's ui processes ...
      {kEvent, "korva_ui_alice.ui", "korva_ui_alice_2.ui", "KORVA_UI_SHOW_ALERT_INFO_EVENT", true},
      {kEvent, "korva_ui_alice.ui", "korva_ui_alice.ui", "KORVA_UI_SHOW_ALERT_INFO_EVENT", true},
      // ... and nothing else.
      {kPolicy, "korva_ui_alice.ui", "certs", "certs", false},
      {kEvent, "korva_ui_alice.ui", "korva_ui_bob.ui", "KORVA_UI_SHOW_ALERT_INFO_EVENT", false},
      {kCommand, "korva_ui_alice.ui", "korva_ui_bob.ui", "CORE_CMD_QUERY_SETTING", false},
      {kEvent, "korva_ui_alice.ui", "", "KORVA_UI_SHOW_ALERT_INFO_EVENT", false},
      {kEvent, "korva_ui_alice.ui", "", "SLAVE_EVT", false},
      {kCommand, "korva_ui_alice.ui", "", "EXAMPLE_CMD_HELLO", false},
      {kCommand, "korva_ui_alice.ui", "responder", "EXAMPLE_CMD_HELLO", false},
      {kCommand, "korva_ui_alice.ui", "example1.pinger", "EXAMPLE_CMD_HELLO", false},
      {kCommand, "korva_ui_alice.ui", "", "CORE_CMD_QUERY_LOCAL_PKCS12", false},
      {kCommand, "korva_ui_alice.ui", "", "CORE_CMD_GENERATE_SIGNED_CERT", false},
      {kEvent, "korva_ui_alice.ui", "llmproxy", "PROXY_DISABLE", false},
      {kEvent, "korva_ui_alice.ui", "", "FEATURE_OFF", false},
      {kEvent, "korva_ui_alice.ui", "settings", "KORVA_UI_ALERT_RESPONSE_EVENT", false},
      {kEvent, "korva_ui_alice.ui", "responder", "SLAVE_EVT", true},
      {kEvent, "korva_ui_alice.ui", "example1.x", "SLAVE_EVT", false},
      {kEvent, "korva_ui_alice.ui", ".uihost.", "KORVA_UI_SHOW_ALERT_INFO_EVENT", false},
      // No client speaks for the framework.
      {kEvent, "example1", "", "FRAMEWORK_EVT_PROCESS_DISCONNECTED", false},
      {kEvent, "korva_ui_alice.ui", "", "FRAMEWORK_EVT_PROCESS_CONNECTED", false},
      // A client the master did not admit.
      {kCommand, "stranger.x", "", "CORE_CMD_QUERY_SETTING", false},
  };
  for (const Row& row : rows) {
    const IPCMsg msg = Msg(row.type, row.source, row.target, row.name, row.content);
    EXPECT_EQ(authorization_.Refusal(msg).empty(), row.allowed)
        << row.source << " -> " << row.target << " " << row.name << " (type " << row.type
        << "): " << authorization_.Refusal(msg);
  }
}

TEST_F(ClientAuthorizationTest, AUiAnswersOnlyTheRequestsItWasSentOnce) {
  const IPCMsg answer = Msg(kEvent, "korva_ui_alice.ui", "responder", "ABOUT");
  EXPECT_FALSE(authorization_.Refusal(answer).empty());
  // Forwarded to alice's ui by the master: one answer each.
  authorization_.NoteForwarded(Msg(kCommand, "responder", "korva_ui_alice.ui", "ABOUT"));
  // An event forwarded, or a command to another client, is no request to alice.
  authorization_.NoteForwarded(Msg(kEvent, "responder", "korva_ui_alice.ui", "OTHER"));
  authorization_.NoteForwarded(Msg(kCommand, "example1.pinger", "korva_ui_bob.ui", "BOBS"));
  EXPECT_FALSE(authorization_.Refusal(Msg(kEvent, "korva_ui_alice.ui", "example1.pinger", "ABOUT"))
                   .empty());
  EXPECT_EQ(authorization_.Refusal(answer), "");
  EXPECT_FALSE(authorization_.Refusal(answer).empty());
  EXPECT_FALSE(authorization_.Refusal(Msg(kEvent, "korva_ui_alice.ui", "responder", "OTHER"))
                   .empty());
  EXPECT_FALSE(
      authorization_.Refusal(Msg(kEvent, "korva_ui_alice.ui", "example1.pinger", "BOBS")).empty());
  // An answer to a product process's request crosses to that process.
  EXPECT_EQ(authorization_.Refusal(Msg(kEvent, "korva_ui_bob.ui", "example1.pinger", "BOBS")), "");
  // The answer still may not be a security switch.
  authorization_.NoteForwarded(Msg(kCommand, "responder", "korva_ui_alice.ui", "PROXY_DISABLE"));
  EXPECT_FALSE(
      authorization_.Refusal(Msg(kEvent, "korva_ui_alice.ui", "responder", "PROXY_DISABLE"))
          .empty());
}

TEST_F(ClientAuthorizationTest, AnIdTakenAgainIsJudgedByItsNewClient) {
  const IPCMsg to_bob = Msg(kEvent, "korva_ui_alice.ui", "korva_ui_bob.ui", "E");
  EXPECT_FALSE(authorization_.Refusal(to_bob).empty());
  // Bob's ui left and alice's second ui took its place... under bob's name
  // only as root could; what counts is the user each record holds.
  const uint64_t bob = authorization_.GenerationOf("korva_ui_bob");
  const uint64_t again = authorization_.Admit("korva_ui_bob", 1000);
  EXPECT_NE(again, bob);
  // The first one's disconnect, handed on later, leaves the new record.
  authorization_.Forget("korva_ui_bob", bob);
  EXPECT_EQ(authorization_.GenerationOf("korva_ui_bob"), again);
  EXPECT_EQ(authorization_.Refusal(to_bob), "");
  authorization_.Forget("korva_ui_bob", again);
  EXPECT_EQ(authorization_.GenerationOf("korva_ui_bob"), 0u);
  EXPECT_FALSE(authorization_.Refusal(to_bob).empty());
  EXPECT_FALSE(authorization_.Refusal(Msg(kCommand, "korva_ui_bob.ui", "", "C")).empty());
}

TEST_F(ClientAuthorizationTest, ARefusalIsWarnedOncePerClientAndReasonWithItsUser) {
  LogCapture log;
  const IPCMsg policy = Msg(kPolicy, "cmd_launcher_7", "certs", "certs");
  const IPCMsg hello = Msg(kCommand, "cmd_launcher_7", "example1.pinger", "EXAMPLE_CMD_HELLO");
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(authorization_.Allows(policy));
    EXPECT_FALSE(authorization_.Allows(hello));
  }
  EXPECT_FALSE(authorization_.Allows(Msg(kPolicy, "korva_ui_bob.ui", "certs", "certs")));
  EXPECT_TRUE(
      authorization_.Allows(Msg(kCommand, "cmd_launcher_7.", "", "FRAMEWORK_CMD_SHOW_UI", "nobody")));
  std::vector<std::string> lines;
  for (const LogCapture::Line& line : log.lines()) {
    if (line.level == KORVA_LOG_WARN) lines.push_back(line.message);
  }
  ASSERT_EQ(lines.size(), 3u) << log.Dump();
  EXPECT_NE(lines[0].find("Refused msg(certs) type(1) to target(certs) from client(cmd_launcher_7) "
                          "uid(" + std::to_string(kNobody) + "): a policy comes only from the master"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("msg(EXAMPLE_CMD_HELLO) type(2) to target(example1.pinger) from "
                          "client(cmd_launcher_7) uid(" + std::to_string(kNobody) + "): the command launcher only asks"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("from client(korva_ui_bob) uid(1001)"), std::string::npos) << lines[2];
}

TEST(ClientAuthorizationClassTest, TheClassFollowsTheAdmittedId) {
  using Class = ClientAuthorization::ClientClass;
  EXPECT_EQ(ClientAuthorization::ClassOf("cmd_launcher_x"), Class::kLauncher);
  EXPECT_EQ(ClientAuthorization::ClassOf("korva_ui_alice"), Class::kUi);
  EXPECT_EQ(ClientAuthorization::ClassOf("example1"), Class::kProduct);
  EXPECT_EQ(ClientAuthorization::ClassOf("xcmd_launcher_"), Class::kProduct);
}

}  // namespace
