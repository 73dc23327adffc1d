#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentManagerModule.h"
#include "ModuleFactory.h"
#include "base/TimeUtils.h"
#include "korva_agent_manager.pb.h"
#include "korva_cert_manager.pb.h"
#include "support/LogCapture.h"
#include "support/RecordingHostCallback.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva::agent_manager_module {
namespace {

constexpr char kAgentManager[] = "A7AD8569-B9E1-4A3E-9DAF-3CC8D42CBD9D";
constexpr char kAgentManagerUser[] = "4DF979EF-1557-40BA-9816-A1F99230733D";
constexpr char kSender[] = "tester";
constexpr char kConnection[] = "CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE";
constexpr char kDevice[] = "CORE_EVT_AGENT_DEV_STATUS_CHANGE";
constexpr char kSecret[] = "pa55-w0rd-secret";

using Posted = RecordingHostCallback::Posted;

std::string Status(const Posted& posted) {
  AgentManagerPB::ConnectionStatusMsg message;
  if (!message.ParseFromString(posted.data)) return "<unparsable>";
  return posted.msg_id + " " + std::to_string(message.status()) + " " + message.username() +
         (message.message().empty() ? "" : " " + message.message());
}

std::string Register(const std::string& user, bool devReg, bool certMgrInstall) {
  AgentManagerPB::RegisterRequest request;
  request.set_username(user);
  request.set_password(kSecret);
  request.set_devreg(devReg);
  request.set_localinstall(true);
  request.set_certmgrinstall(certMgrInstall);
  return request.SerializeAsString();
}

std::string TimeAnswer(const std::string& requestId, int64_t start, int64_t end) {
  CertManagerPB::CertTimeQueryResponse response;
  response.set_requestid(requestId);
  response.set_issystem(true);
  CertManagerPB::CertTime* time = response.add_certtimes();
  time->set_starttime(start);
  time->set_endtime(end);
  return response.SerializeAsString();
}

class AgentManagerModuleTest : public testing::Test {
 protected:
  void Start(const std::string& policy, const char* classId = kAgentManager) {
    module_ = KoObjectPtr<IKoModule>(ModuleFactory::Create(classId));
    ASSERT_TRUE(module_);
    init_result_ = module_->Init("agent", policy.c_str(), &host_);
    module_->Start();
  }
  void TearDown() override {
    if (module_) module_->Stop();
    for (const LogCapture::Line& line : log_.lines()) {
      EXPECT_EQ(line.message.find(kSecret), std::string::npos) << line.message;
    }
  }

  // The answer to a command; every message queued before it was handled.
  Posted Command(const std::string& name, const std::string& data = std::string()) {
    const size_t before = host_.Events().size();
    KoObjectPtr<KoPayload> request(KoPayload::Create());
    request->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
    module_->OnCommand(kSender, request.Get());
    EXPECT_TRUE(host_.WaitForEventsWhere([&](const std::vector<Posted>& events) {
      for (size_t i = before; i < events.size(); ++i) {
        if (events[i].target == kSender) return true;
      }
      return false;
    }));
    const std::vector<Posted> events = host_.Events();
    for (size_t i = before; i < events.size(); ++i) {
      if (events[i].target == kSender && events[i].msg_id == name) return events[i];
    }
    return Posted();
  }
  // Delivers an answer of a command the module sent, and waits until it
  // has been handled.
  void Answer(const std::string& name, const std::string& data, int32_t code = 0) {
    KoObjectPtr<KoPayload> event(KoPayload::Create());
    event->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
    event->SetErrorCode(code);
    module_->OnEvent("agent", event.Get());
    Command("CORE_CMD_QUERY_DEVICE_ID");
  }
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (const Posted& event : host_.Events()) {
      if (event.msg_id == kConnection || event.msg_id == kDevice) out.push_back(Status(event));
    }
    return out;
  }
  std::vector<std::string> CommandNames() {
    std::vector<std::string> out;
    for (const Posted& command : host_.Commands()) out.push_back(command.msg_id);
    return out;
  }
  Posted LastCommand(const std::string& name) {
    Posted found;
    for (const Posted& command : host_.Commands()) {
      if (command.msg_id == name) found = command;
    }
    return found;
  }
  std::string MachineId() { return Command("CORE_CMD_QUERY_DEVICE_ID").data; }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  LogCapture log_;
  RecordingHostCallback host_;
  KoObjectPtr<IKoModule> module_;
  int32_t init_result_ = -1;
};

TEST_F(AgentManagerModuleTest, PolicyValuesAndQueries) {
  Start(R"({"tenant_id": "t", "edr_port": "letters", "zod_server": "zod.test"})");
  EXPECT_EQ(init_result_, 0);
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "Failed to parse agent manager policy! Error: "));
  // zod_server comes after the bad key: not applied.
  EXPECT_EQ(Command("CORE_CMD_QUERY_ZOD_SERVER").data, "");
  const std::string id = MachineId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Command("CORE_CMD_NOT_OURS").error_code, 4);

  KoObjectPtr<KoPayload> policy(KoPayload::Create());
  policy->SetText("policy", R"({"zod_server": "zod.test"})");
  module_->OnPolicy(policy.Get());
  EXPECT_EQ(Command("CORE_CMD_QUERY_ZOD_SERVER").data, "zod.test");
}

TEST_F(AgentManagerModuleTest, ConnectionStatusCommandsAndEvents) {
  Start("{}");
  EXPECT_EQ(Command("CORE_CMD_AGENT_CONNECT").error_code, 0);
  EXPECT_EQ(Command("CORE_CMD_AGENT_CONNECT_USER").error_code, 0);
  EXPECT_EQ(Statuses(), std::vector<std::string>{std::string(kConnection) + " 1 "});

  // Another module's status is stored without a word, and published on query.
  AgentManagerPB::ConnectionStatusMsg connected;
  connected.set_status(AgentManagerPB::CONNECTED);
  Answer(kConnection, connected.SerializeAsString());
  EXPECT_EQ(Statuses().size(), 1u);
  Command("CORE_CMD_QUERY_AGENT_CONNECTION_STATUS");
  EXPECT_EQ(Statuses().back(), std::string(kConnection) + " 3 ");

  AgentManagerPB::UserAuthenticationMsg auth;
  auth.set_username("alice");
  auth.set_isauthenticated(true);
  EXPECT_EQ(Command("CORE_CMD_USER_AUTHENTICATION", auth.SerializeAsString()).error_code, 0);
  EXPECT_EQ(Statuses().back(), std::string(kConnection) + " 11 alice");
  auth.set_username("bob");
  auth.set_isauthenticated(false);
  Command("CORE_CMD_USER_AUTHENTICATION", auth.SerializeAsString());
  EXPECT_EQ(Statuses().back(), std::string(kConnection) + " 7 alice");
  EXPECT_EQ(Command("CORE_CMD_USER_AUTHENTICATION", "\x01\x02").error_code, 1);

  // The remaining-time check has no answer of its own.
  KoObjectPtr<KoPayload> check(KoPayload::Create());
  check->SetText("CORE_CMD_CHECK_CLIENT_CERT_TIME_REMAINING", nullptr);
  module_->OnCommand(kSender, check.Get());
  Command("CORE_CMD_QUERY_DEVICE_ID");
  for (const Posted& event : host_.Events()) {
    EXPECT_NE(event.msg_id, "CORE_CMD_CHECK_CLIENT_CERT_TIME_REMAINING");
  }
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR,
                       "[AgentManager] QueryCertTime payload empty, requestId=timeRemain"));
}

TEST_F(AgentManagerModuleTest, DeviceRegistrationThroughTheCertificateManager) {
  Start("{}");
  const std::string id = MachineId();
  ASSERT_EQ(Command("CORE_CMD_REGISTER_DEVICE", Register("", true, true)).error_code, 0);
  EXPECT_EQ(CommandNames(), std::vector<std::string>{"CORE_CMD_QUERY_CLIENT_CERT_TEMPLATE"});

  Answer("CORE_CMD_QUERY_CLIENT_CERT_TEMPLATE", R"({"statusCode": 1, "certTemp": "TEMPLATE"})");
  CertManagerPB::CSRRequestFromPEM csr;
  ASSERT_TRUE(csr.ParseFromString(LastCommand("CORE_CMD_GENERATE_CSR_FROM_PEM").data));
  EXPECT_EQ(csr.csrpem(), "TEMPLATE");
  ASSERT_EQ(csr.subjectentries_size(), 1);
  EXPECT_EQ(csr.subjectentries(0).value(), id);
  EXPECT_EQ(csr.sanentries_size(), 0);

  CertManagerPB::CSRResponse csrAnswer;
  csrAnswer.set_csrpem("CSR");
  Answer("CORE_CMD_GENERATE_CSR_FROM_PEM", csrAnswer.SerializeAsString());
  const std::string request = LastCommand("CORE_CMD_REQUEST_CLIENT_CERT").data;
  EXPECT_NE(request.find("\"certType\" : \"1\""), std::string::npos) << request;
  EXPECT_NE(request.find("\"deviceCsr\" : \"CSR\""), std::string::npos);
  EXPECT_NE(request.find("\"machineId\" : \"" + id + "\""), std::string::npos);

  Answer("CORE_CMD_REQUEST_CLIENT_CERT", R"({"cert": "CERT", "issuedCa": "CA"})");
  EXPECT_EQ(CommandNames(),
            (std::vector<std::string>{
                "CORE_CMD_QUERY_CLIENT_CERT_TEMPLATE", "CORE_CMD_GENERATE_CSR_FROM_PEM",
                "CORE_CMD_REQUEST_CLIENT_CERT", "CORE_CMD_INSTALL_ROOT_CA",
                "CORE_CMD_DELETE_CLIENT_CERT", "CORE_CMD_INSTALL_CLIENT_CERT"}));
  EXPECT_EQ(LastCommand("CORE_CMD_INSTALL_ROOT_CA").data, "CA");

  Answer("CORE_CMD_INSTALL_CLIENT_CERT", "");
  CertManagerPB::CertQueryRequest timeQuery;
  ASSERT_TRUE(timeQuery.ParseFromString(LastCommand("CORE_CMD_QUERY_CLIENT_CERT_TIME").data));
  EXPECT_EQ(timeQuery.requestid(), "timeValidityCheck");
  EXPECT_EQ(timeQuery.certcn(), id);
  const int64_t now = TimeUtils::GetCurrentTimeMs() / 1000;
  Answer("CORE_CMD_QUERY_CLIENT_CERT_TIME", TimeAnswer("timeValidityCheck", now - 10, now + 1000));
  EXPECT_EQ(Statuses(),
            (std::vector<std::string>{std::string(kDevice) + " 5 ", std::string(kDevice) + " 7 "}));

  // A disconnect in a device registration is a connection status.
  Command("CORE_CMD_REGISTER_DEVICE", Register("", true, true));
  Command("CORE_CMD_AGENT_DISCONNECT");
  EXPECT_EQ(Statuses().back(), std::string(kConnection) + " 0 ");
}

TEST_F(AgentManagerModuleTest, UserRegistrationSendsOneUpnEntry) {
  Start("{}", kAgentManagerUser);
  Command("CORE_CMD_REGISTER_DEVICE_USER", Register("a,b@corp.test", false, false));
  Answer("CORE_CMD_QUERY_CLIENT_CERT_TEMPLATE", R"({"statusCode": "1", "certTemp": "T"})");
  CertManagerPB::CSRRequestFromPEM csr;
  ASSERT_TRUE(csr.ParseFromString(LastCommand("CORE_CMD_GENERATE_CSR_FROM_PEM_USER").data));
  ASSERT_EQ(csr.sanentries_size(), 1);
  EXPECT_EQ(csr.sanentries(0), "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:a,b@corp.test");
  Answer("CORE_CMD_GENERATE_CSR_FROM_PEM_USER", "");
  EXPECT_NE(LastCommand("CORE_CMD_REQUEST_CLIENT_CERT").data.find("\"certType\" : \"0\""),
            std::string::npos);
  Answer("CORE_CMD_REQUEST_CLIENT_CERT", R"({"cert": "CERT"})");
  EXPECT_EQ(CommandNames().back(), "CORE_CMD_INSTALL_CLIENT_CERT_USER");
  Answer("CORE_CMD_INSTALL_CLIENT_CERT_USER", "");
  EXPECT_EQ(Statuses().back(), std::string(kConnection) + " 7 ");
}

TEST_F(AgentManagerModuleTest, CertificateAnswerErrors) {
  Start("{}");
  const std::string first = MachineId();
  Command("CORE_CMD_REGISTER_DEVICE", Register("", true, false));
  std::vector<std::string> ids = {first};
  for (int i = 0; i < 3; ++i) {
    Answer("CORE_CMD_REQUEST_CLIENT_CERT", R"({"errorCode": "205501"})");
    ids.push_back(MachineId());
    EXPECT_NE(ids.back(), ids[ids.size() - 2]);
  }
  size_t templates = 0;
  for (const std::string& name : CommandNames()) {
    templates += name == "CORE_CMD_QUERY_CLIENT_CERT_TEMPLATE" ? 1 : 0;
  }
  EXPECT_EQ(templates, 4u);
  EXPECT_EQ(Statuses().size(), 1u);

  struct Case {
    const char* answer;
    int32_t code;
    int status;
  };
  for (const Case& c :
       {Case{R"({"errorCode": "205503"})", 0, 13},
        Case{R"({"cert": "", "errorCode": 205504})", 0, 14}, Case{R"({"cert": "C"})", 1, 6}}) {
    Command("CORE_CMD_REGISTER_DEVICE", Register("", true, false));
    Answer("CORE_CMD_REQUEST_CLIENT_CERT", c.answer, c.code);
    EXPECT_EQ(Statuses().back(), std::string(kDevice) + " " + std::to_string(c.status) + " ") << c.answer;
  }
}

TEST_F(AgentManagerModuleTest, UnansweredRegistrationTimesOut) {
  Start(R"({"registration_timeout": 200})");
  Command("CORE_CMD_REGISTER_DEVICE", Register("alice", false, false));
  EXPECT_TRUE(host_.WaitForEventsWhere([](const std::vector<Posted>& events) {
    for (const Posted& event : events) {
      if (event.msg_id == kConnection && Status(event) == std::string(kConnection) + " 6 alice") {
        return true;
      }
    }
    return false;
  })) << log_.Dump();
}

TEST_F(AgentManagerModuleTest, ValidityAndExpiry) {
  Start("{}");
  Command("CORE_CMD_REGISTER_DEVICE", Register("", true, true));
  const int64_t now = TimeUtils::GetCurrentTimeMs() / 1000;
  Answer("CORE_CMD_QUERY_CLIENT_CERT_TIME",
         TimeAnswer("timeValidityCheck", now + 86400, now + 2 * 86400));
  const std::string last = Statuses().back();
  EXPECT_EQ(last.rfind(std::string(kDevice) + " 12  {\"endTime\":", 0), 0u) << last;
  EXPECT_NE(last.find("\"startTime\":" + std::to_string(now + 86400) + ",\"systemTime\":"),
            std::string::npos)
      << last;

  auto notices = [&] {
    std::vector<std::string> out;
    for (const Posted& event : host_.Events()) {
      if (event.msg_id != "CORE_EVT_CERT_EXPIRATION_NOTIFICATION") continue;
      AgentManagerPB::CertTimeRemainingMsg notice;
      EXPECT_TRUE(notice.ParseFromString(event.data));
      out.push_back(std::to_string(notice.timeremaining()) +
                    (notice.isexpired() ? " expired" : ""));
    }
    return out;
  };
  // Far enough ahead that the clock cannot move a day boundary meanwhile.
  Answer("CORE_CMD_QUERY_CLIENT_CERT_TIME", TimeAnswer("timeRemain", 0, now + 30 * 86400 + 3600));
  EXPECT_TRUE(notices().empty());
  Answer("CORE_CMD_QUERY_CLIENT_CERT_TIME", TimeAnswer("timeRemain", 0, now + 30 * 86400 - 3600));
  Answer("CORE_CMD_QUERY_CLIENT_CERT_TIME", TimeAnswer("timeRemain", 0, now - 10));
  EXPECT_EQ(notices(), (std::vector<std::string>{"30", "0 expired"}));
}

}  // namespace
}  // namespace korva::agent_manager_module
