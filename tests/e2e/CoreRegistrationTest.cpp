// Registration end to end in one process: the framework's module manager
// runs the agent, certificate and settings managers from the staged
// libkorva_core.so, a stand-in for the server-facing module
// (tests/fixtures/TestServerModule.cpp) that answers the template query and
// signs the CSR with a test CA, and a recorder that sends the registration
// and receives the status events. Every store is in a temporary state
// folder; certificates are made and read with the openssl tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "korva_agent_manager.pb.h"
#include "korva_cert_manager.pb.h"
#include "support/ChildRun.h"
#include "support/Eventually.h"
#include "support/FileFixtures.h"
#include "support/FrozenClock.h"
#include "support/InProcessModuleHost.h"
#include "support/LogCapture.h"
#include "support/ProgramRun.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/TempDir.h"
#include "support/TextFixtures.h"

namespace {

constexpr char kSender[] = "tester";

std::string Routes(const std::vector<std::string>& commands, const std::string& destination) {
  std::string routes;
  for (const std::string& command : commands) {
    routes += R"({"command": ")" + command + R"(", "destination": ")" + destination + R"("}, )";
  }
  return routes;
}

// The journal line of a status event the recorder received.
std::string StatusLine(const std::string& event, AgentManagerPB::ConnectionStatus status,
                       const std::string& message = std::string()) {
  AgentManagerPB::ConnectionStatusMsg update;
  update.set_status(status);
  update.set_message(message);
  const std::string data = update.SerializeAsString();
  return std::string("OnEvent ") + kSender + " " + kSender + " " + event + " - 0 " +
         (data.empty() ? "-" : HexOf(data));
}

class CoreRegistrationTest : public testing::Test {
 protected:
  // The managers, the server stand-in with `serverPolicy` members added,
  // and the recorder; a registration fails after `timeoutMs`.
  void StartManager(const std::string& serverPolicy, int timeoutMs = 60000) {
    Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_.Sub("t.key"), "-subj",
             "/O=Org/CN=template", "-out", dir_.Sub("template.csr")});
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_.Sub("ca.key"),
             "-subj", "/CN=Issuing CA", "-days", "10", "-out", dir_.Sub("ca.pem")});
    CopySignedFile(KORVA_CORE_LIBRARY, dir_.Sub("libkorva_core.so"));
    CopySignedFile(KORVA_TEST_SERVER_MODULE, dir_.Sub("libserver.so"));

    const std::string routes =
        Routes({"CORE_CMD_QUERY_SETTING", "CORE_CMD_SET_SETTING"}, "settings") +
        Routes({"CORE_CMD_GENERATE_CSR_FROM_PEM", "CORE_CMD_GENERATE_CSR_FROM_PEM_USER",
                "CORE_CMD_INSTALL_ROOT_CA", "CORE_CMD_DELETE_CLIENT_CERT",
                "CORE_CMD_DELETE_CLIENT_CERT_USER", "CORE_CMD_INSTALL_CLIENT_CERT",
                "CORE_CMD_INSTALL_CLIENT_CERT_USER", "CORE_CMD_QUERY_CLIENT_CERT_TIME",
                "CORE_CMD_QUERY_CLIENT_CERT_TIME_USER", "CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT"},
               "certs") +
        Routes({"CORE_CMD_QUERY_CLIENT_CERT_TEMPLATE", "CORE_CMD_REQUEST_CLIENT_CERT"}, "server") +
        Routes({"CORE_CMD_REGISTER_DEVICE", "CORE_CMD_REGISTER_DEVICE_USER",
                "CORE_CMD_QUERY_DEVICE_ID", "CORE_CMD_CHECK_CLIENT_CERT_TIME_REMAINING"},
               "agent");
    folder_.WritePolicy(
        R"({"modules": [
          {"id": "settings", "uuid": "84BD54DF-4F18-405A-B094-9AD8DC7DC4AA",
           "location": "libkorva_core.so", "policy": {"location": "settings"}},
          {"id": "certs", "uuid": "BC7C32CD-42A9-4510-B79F-39D3F21FA080",
           "location": "libkorva_core.so", "policy": {}},
          {"id": "agent", "uuid": "A7AD8569-B9E1-4A3E-9DAF-3CC8D42CBD9D",
           "location": "libkorva_core.so", "policy": {"registration_timeout": )" +
        std::to_string(timeoutMs) + R"(}},
          {"id": "server", "uuid": "server", "location": "libserver.so",
           "policy": {"journal": ")" +
        ServerJournal() + R"(", "template": ")" + dir_.Sub("template.csr") + R"(", "ca_cert": ")" +
        dir_.Sub("ca.pem") + R"(", "ca_key": ")" + dir_.Sub("ca.key") + "\"" + serverPolicy +
        R"(}}, )" + folder_.Module(kSender, "recorder", R"(, "hex": true)") +
        R"(], "routing": {"commands": [)" + routes.substr(0, routes.size() - 2) +
        R"(], "events": [
          {"event": "CORE_EVT_AGENT_DEV_STATUS_CHANGE", "destinations": ["tester"]},
          {"event": "CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", "destinations": ["tester"]},
          {"event": "CORE_EVT_CERT_EXPIRATION_NOTIFICATION", "destinations": ["tester"]}]}})");
    ASSERT_TRUE(host_.Start(dir_.path()));
  }
  void TearDown() override {
    for (const LogCapture::Line& line : log_.lines()) {
      EXPECT_EQ(line.message.find("pa55word"), std::string::npos) << line.message;
    }
  }

  std::string ServerJournal() const { return dir_.Sub("server.journal"); }
  std::string Send(const std::string& name, const std::string& data) {
    int32_t code = -100;
    std::string answer = host_.Send(kSender, name, data, &code);
    EXPECT_EQ(code, 0) << name;
    return answer;
  }
  void Register(const std::string& command, const std::string& user, bool devReg,
                bool certMgrInstall) {
    AgentManagerPB::RegisterRequest request;
    request.set_username(user);
    request.set_password("pa55word");
    request.set_devreg(devReg);
    request.set_certmgrinstall(certMgrInstall);
    Send(command, request.SerializeAsString());
  }
  std::string Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }
  std::vector<std::string> ServerCalls() const { return ReadLines(ServerJournal()); }
  size_t LogIndex(const std::string& prefix) {
    const std::vector<LogCapture::Line> lines = log_.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].message.rfind(prefix, 0) == 0) return i;
    }
    return std::string::npos;
  }

  TempDir dir_;
  RecorderFolder folder_{dir_};
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  ScopedEnv trust_{"KORVA_TRUST_ANCHOR_DIR", dir_.Sub("trust")};
  ScopedEnv updater_{"KORVA_TRUST_UPDATE_COMMAND", "true"};
  ScopedEnv sessionUser_{"KORVA_SESSION_USER", "alice"};
  LogCapture log_;
  InProcessModuleHost host_;
};

TEST_F(CoreRegistrationTest, DeviceRegistrationInstallsACertificateNamedAfterTheMachine) {
  StartManager("");
  const std::string machineId = Send("CORE_CMD_QUERY_DEVICE_ID", "");
  ASSERT_EQ(machineId.size(), 32u);
  Register("CORE_CMD_REGISTER_DEVICE", "", true, true);
  const std::string event = "CORE_EVT_AGENT_DEV_STATUS_CHANGE";
  ASSERT_TRUE(folder_.WaitForLine(StatusLine(event, AgentManagerPB::REGISTERED)))
      << folder_.Dump() << log_.Dump();
  const std::vector<std::string> statuses = folder_.Calls("OnEvent");
  EXPECT_EQ(statuses.front(),
            StatusLine(event, AgentManagerPB::REGISTERING).substr(std::string("OnEvent ").size()));
  EXPECT_EQ(ServerCalls(), (std::vector<std::string>{"template", "request 1  " + machineId}));

  // The certificate manager's steps, in order.
  const size_t rootCa =
      LogIndex("[CertManagerModule] HandleInstallRootCA: install Root CA success");
  const size_t deleted = LogIndex("[CertManagerModule] HandleCommandDelCertByCN");
  const size_t check = LogIndex("[CertManagerModule] HandleCertTimeQueryCmd query cert time");
  ASSERT_NE(rootCa, std::string::npos) << log_.Dump();
  EXPECT_LT(rootCa, deleted);
  EXPECT_LT(deleted, check);

  // The system store holds the certificate named after the machine.
  CertManagerPB::CertQueryRequest query;
  query.set_certcn(machineId);
  query.set_issystem(true);
  EXPECT_EQ(Send("CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT", query.SerializeAsString()).size(), 40u);
}

TEST_F(CoreRegistrationTest, UserRegistrationCarriesExactlyOneUpn) {
  StartManager("");
  Register("CORE_CMD_REGISTER_DEVICE_USER", "a,b@corp.test", false, false);
  ASSERT_TRUE(folder_.WaitForLine(
      StatusLine("CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", AgentManagerPB::REGISTERED)))
      << folder_.Dump() << log_.Dump();
  const std::string text = Openssl({"req", "-in", ServerJournal() + ".csr.1", "-noout", "-text"});
  size_t names = 0;
  for (size_t at = text.find("othername:"); at != std::string::npos;
       at = text.find("othername:", at + 1)) {
    ++names;
  }
  EXPECT_EQ(names, 1u) << text;
  EXPECT_NE(text.find("a,b@corp.test"), std::string::npos) << text;
  EXPECT_EQ(ServerCalls().back().rfind("request 0 a,b@corp.test ", 0), 0u);
}

TEST_F(CoreRegistrationTest, MachineIdConflictsDrawNewIdsUntilTheServerAgrees) {
  StartManager(R"(, "errors": ["205501", "205501", "205501"])");
  const std::string first = Send("CORE_CMD_QUERY_DEVICE_ID", "");
  Register("CORE_CMD_REGISTER_DEVICE", "", true, false);
  ASSERT_TRUE(folder_.WaitForLine(
      StatusLine("CORE_EVT_AGENT_DEV_STATUS_CHANGE", AgentManagerPB::REGISTERED)))
      << folder_.Dump() << log_.Dump();
  std::vector<std::string> ids;
  size_t templates = 0;
  for (const std::string& call : ServerCalls()) {
    if (call == "template") ++templates;
    if (call.rfind("request 1  ", 0) == 0) ids.push_back(call.substr(11));
  }
  EXPECT_EQ(templates, 4u);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], first);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_NE(ids[i], ids[i - 1]);
  // The last one is the machine's from now on, also for another process.
  EXPECT_EQ(Send("CORE_CMD_QUERY_DEVICE_ID", ""), ids.back());
  EXPECT_EQ(ChildRun({KORVA_TEST_CHILD, "machine-id"}).Output(), ids.back());
}

TEST_F(CoreRegistrationTest, UnansweredRegistrationFailsAfterTheTimeout) {
  StartManager(R"(, "silent": true)", 200);
  Register("CORE_CMD_REGISTER_DEVICE", "", true, true);
  ASSERT_TRUE(folder_.WaitForLine(
      StatusLine("CORE_EVT_AGENT_DEV_STATUS_CHANGE", AgentManagerPB::REGISTRATION_FAILED)))
      << folder_.Dump() << log_.Dump();
}

// The notice comes once 30 days or less are left, counted in started days.
TEST_F(CoreRegistrationTest, ExpiryNoticeFromThirtyDaysLeft) {
  if (!InFrozenClock()) return;
  constexpr int kThirtyDays = 30 * 86400;
  StartManager(R"(, "lifetimes": [)" + std::to_string(kThirtyDays + 1) + "]");
  const std::string machineId = Send("CORE_CMD_QUERY_DEVICE_ID", "");
  Register("CORE_CMD_REGISTER_DEVICE", "", true, true);
  ASSERT_TRUE(folder_.WaitForLine(
      StatusLine("CORE_EVT_AGENT_DEV_STATUS_CHANGE", AgentManagerPB::REGISTERED)))
      << folder_.Dump() << log_.Dump();

  CertManagerPB::CertQueryRequest query;
  query.set_certcn(machineId);
  query.set_issystem(true);
  const std::string check = query.SerializeAsString();
  // 30 days and 1 second left: none.
  host_.Post(kSender, "CORE_CMD_CHECK_CLIENT_CERT_TIME_REMAINING", check);
  ASSERT_TRUE(Eventually([&] {
    for (const LogCapture::Line& line : log_.lines()) {
      if (line.message.find("timeRemaining:31,") != std::string::npos) return true;
    }
    return false;
  })) << log_.Dump();
  // 30 days left: the notice.
  AdvanceFrozenClock(1);
  host_.Post(kSender, "CORE_CMD_CHECK_CLIENT_CERT_TIME_REMAINING", check);
  AgentManagerPB::CertTimeRemainingMsg notice;
  notice.set_timeremaining(30);
  notice.set_certtype(1);
  const std::string line = std::string("CORE_EVT_CERT_EXPIRATION_NOTIFICATION - 0 ") +
                           HexOf(notice.SerializeAsString());
  ASSERT_TRUE(folder_.WaitForLine(std::string("OnEvent ") + kSender + " " + kSender + " " + line))
      << folder_.Dump() << log_.Dump();
  size_t notices = 0;
  for (const std::string& call : folder_.Calls("OnEvent")) {
    notices += call.find(" CORE_EVT_CERT_EXPIRATION_NOTIFICATION ") != std::string::npos;
  }
  EXPECT_EQ(notices, 1u) << folder_.Dump();
}

// Server refusals that end the registration with their own status.
class CoreRegistrationRefusalTest
    : public CoreRegistrationTest,
      public testing::WithParamInterface<std::pair<const char*, AgentManagerPB::ConnectionStatus>> {
};

TEST_P(CoreRegistrationRefusalTest, EndsWithItsStatus) {
  const auto& [code, status] = GetParam();
  StartManager(std::string(R"(, "errors": [")") + code + R"("])");
  Register("CORE_CMD_REGISTER_DEVICE", "", true, true);
  char prefix[80];
  snprintf(prefix, sizeof(prefix), "OnEvent tester tester CORE_EVT_AGENT_DEV_STATUS_CHANGE - 0 08%02x",
           static_cast<unsigned>(status));
  ASSERT_TRUE(folder_.WaitForPrefix(prefix)) << folder_.Dump() << log_.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CoreRegistrationRefusalTest,
    testing::Values(std::make_pair("205503", AgentManagerPB::REGISTRATION_LOCKED),
                    std::make_pair("205504", AgentManagerPB::REQUEST_CERT_FAILED)),
    [](const testing::TestParamInfo<CoreRegistrationRefusalTest::ParamType>& info) {
      return std::string("Code") + info.param.first;
    });

TEST_F(CoreRegistrationTest, CertificateThatStartsTomorrowIsIllegal) {
  if (!InFrozenClock()) return;
  const long long now = time(nullptr);
  StartManager(R"(, "start_offset": 86400)");
  Register("CORE_CMD_REGISTER_DEVICE", "", true, true);
  const std::string times = "{\"endTime\":" + std::to_string(now + 11 * 86400) +
                            ",\"startTime\":" + std::to_string(now + 86400) +
                            ",\"systemTime\":" + std::to_string(now) + "}";
  ASSERT_TRUE(folder_.WaitForLine(
      StatusLine("CORE_EVT_AGENT_DEV_STATUS_CHANGE", AgentManagerPB::CERT_TIME_ILLEGAL, times)))
      << folder_.Dump() << log_.Dump();
}

}  // namespace
