// The identity layer with the test agent-monitor library and its rules in a
// product folder, the driver's two ports served by the test and a fake
// access-management server. Each test runs in a network namespace of its
// own (registrations report its address; adapter changes stay inside) and
// offers its own process-wide identity context.
#include "agent_identity/agent_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_identity/driver_rules.h"
#include "agent_identity/identity_context.h"
#include "agent_info_query.pb.h"
#include "agent_type_query.pb.h"
#include "support/ChildRun.h"
#include "support/FakeDriverPort.h"
#include "support/FakeVexServer.h"
#include "support/FileFixtures.h"
#include "support/JwtText.h"
#include "support/ModuleLog.h"
#include "support/NetworkNamespace.h"
#include "support/ProcessPortMessages.h"
#include "support/RootOnly.h"
#include "support/RunningChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"
#include "support/VexLogRecorder.h"
#include "vex_client/src/lib/nac_auth_flags.h"

namespace korva::agent_identity {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char16_t kSystemPort[] = u"\\{62d97d19-86df-4b32-b235-29c17df4545c}";
constexpr char16_t kProcessPort[] = u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}";
constexpr char kInfoPath[] = "/AgentInfoQuery.AgentInfoQueryService/AgentInfoQueryOper";
constexpr char kTypePath[] = "/AgentTypeQuery.AgentTypeIdQueryService/AgentTypeIdQueryOper";

// A process that runs while the object lives: the driver reports real
// processes, whose account and files the layer looks at.
std::unique_ptr<ChildRun> Running(std::optional<UserToken> user = std::nullopt,
                                  const std::string& program = "/bin/sleep") {
  return std::make_unique<ChildRun>(std::vector<std::string>{program, "60"}, std::move(user));
}

uint32_t Pid(const std::unique_ptr<ChildRun>& child) {
  return static_cast<uint32_t>(child->child()->pid());
}

uint32_t U32At(const Bytes& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

FakeVexServer::Answer InfoAnswer(uint64_t code, const std::string& jwt) {
  AgentInfoQuery::AgentInfoQueryRsp rsp;
  auto* result = rsp.add_rsp_list();
  result->set_code(code);
  result->set_msg(code == 0 ? "ok" : "refused");
  result->set_jwt_data(jwt);
  return {{FakeVexServer::Bytes(rsp)}};
}

FakeVexServer::Answer TypeIdAnswer(uint32_t id) {
  AgentTypeQuery::AgentTypeIdQueryRsp rsp;
  rsp.add_rsp_list()->set_agent_type_id(id);
  return {{FakeVexServer::Bytes(rsp)}};
}

FakeVexServer::Answer Failing() {
  return {{}, grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")};
}

// A token that does not expire while the test runs.
std::string Token(const std::string& type_id) {
  return JwtText(R"({"iat":1,"exp":99999999999,"agentId":"a-1","userName":"ann",)"
                 R"("agentType":"test-agent","agentTypeId":)" + type_id +
                 R"(,"deviceId":"d-1","devicePubKey":"K"})");
}

class AgentIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_ROOT("the driver's ports and a network namespace");
    vex_log_ = &VexLogRecorder::Fresh();
    ModuleLog();
    ASSERT_TRUE(EnterNetworkWithDefaultRoute());
    folders_ = std::make_unique<ScopedRuntimeFolders>(dir_.path());
    system_ = std::make_unique<FakeDriverPort>(kSystemPort);
    process_ = std::make_unique<FakeDriverPort>(kProcessPort);
    ASSERT_TRUE(system_->serving() && process_->serving());
    server_ = std::make_unique<FakeVexServer>();
    std::filesystem::create_directory(dir_.Sub("product"));
    std::filesystem::copy_file(KORVA_TEST_WATCHKIN, dir_.Sub("product/libwatchkin.so"));
    WriteFileBytes(dir_.Sub("product/rules.txt"), "test-agent\tagent-cli\n");
    IdentityManagerConfig config;
    config.backend_url = server_->address();
    config.storage_dir = dir_.Sub("state");
    config.request_timeout_seconds = 3;
    offer_context(IdentityContext::create(config));
    vex_client::set_nac_auth_flags(true, true, true);
  }
  void TearDown() override {
    ai_agent_iden::identity_manager::set_retry_interval_for_testing(std::nullopt);
  }

  std::optional<std::string> Start(const InjectRulesConfig& inject = {},
                                   const std::string& library = "libwatchkin.so") {
    return start(state_, dir_.Sub("product"), library, "rules.txt", inject);
  }

  // The driver asks about a new process; the 80-byte record it gets back.
  Bytes Create(uint32_t pid, const std::u16string& image) {
    Bytes reply;
    EXPECT_EQ(process_->Send(CreateBody(pid, 1, image, u"run"), &reply), STATUS_SUCCESS);
    EXPECT_EQ(reply.size(), 80u);
    reply.resize(80);
    return reply;
  }

  // Whether the layer answers the driver's ask about a new process now.
  bool AnswersCreate(uint32_t pid) {
    Bytes reply;
    return process_->Send(CreateBody(pid, 1, u"/usr/bin/true", u"run"), &reply, 200) ==
               STATUS_SUCCESS &&
           reply.size() == 80;
  }
  template <typename Ready>
  static bool WaitUntil(Ready ready) {
    for (int i = 0; i < 200; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  size_t Calls(const std::string& path) const {
    size_t n = 0;
    for (const auto& request : server_->requests()) n += request.path == path;
    return n;
  }

  static InjectRulesConfig Tagging() {
    InjectRulesConfig inject;
    inject.enabled = true;
    inject.rules = {{"10.0.0.9", 8080}};
    return inject;
  }

  TempDir dir_;
  VexLogRecorder* vex_log_ = nullptr;
  std::unique_ptr<ScopedRuntimeFolders> folders_;
  std::unique_ptr<FakeDriverPort> system_;
  std::unique_ptr<FakeDriverPort> process_;
  std::unique_ptr<FakeVexServer> server_;
  AgentIdentity state_;
};

TEST(DriverRulesTest, AddressesParseAsDottedOrHex) {
  struct Case {
    std::string text;
    std::variant<uint32_t, std::string> expected;
  };
  const Case cases[] = {
      {" 10.0.0.5 ", 0x0A000005u},
      {"0x0A000005", 0x0A000005u},
      {"\t0X0a000005\n", 0x0A000005u},
      {"10.0.0.256", std::string("Invalid origin address: invalid IPv4 address syntax")},
      {"0xG1", std::string("Invalid hex origin address: invalid digit found in string")},
      {"0x100000000",
       std::string("Invalid hex origin address: number too large to fit in target type")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_address(c.text), c.expected) << c.text;
}

TEST_F(AgentIdentityTest, StartLogsItsStepsAndSendsTheInjectRules) {
  InjectRulesConfig inject = Tagging();
  ASSERT_EQ(Start(inject), std::nullopt);
  const auto lines = ModuleLog().Texts();
  const std::vector<std::string> expected = {
      "[watchkin] Attempting to load lib from: " + dir_.Sub("product/libwatchkin.so"),
      "[watchkin] Attempting to load rules from: " + dir_.Sub("product/rules.txt"),
      "[watchkin] Loaded version test 1.0, rules loaded: 1",
      "[watchkin] inject_rules.enabled=true",
      "[watchkin] Applying NIC settings: modify_nic_settings=true, apply_to_all_nic=false, "
      "lso=false, mtu=1492",
      "[watchkin] NIC settings applied to active adapter 'kin0': lso=false (was true), mtu=1492 "
      "(was 1500)",
      "[watchkin] Inject rules sent to driver",
      "[watchkin] Agent identity manager started"};
  EXPECT_EQ(lines, expected);
  const auto messages = system_->messages();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].size(), 2952u);
  EXPECT_EQ(U32At(messages[0], 4) & 0xFFFF, 1u);
}

// The monitor's device id, trimmed, becomes the manager's when none is
// configured; one of blanks only is logged and handed nowhere.
TEST_F(AgentIdentityTest, TheMonitorsDeviceIdIsHandedOnTrimmed) {
  for (const std::string& reported : {std::string("   "), std::string(" dev-7 ")}) {
    ScopedEnv device("KORVA_TEST_WATCHKIN_DEVICE_ID", reported);
    AgentIdentity state;
    ASSERT_EQ(start(state, dir_.Sub("product"), "libwatchkin.so", "rules.txt", {}),
              std::nullopt);
    EXPECT_EQ(ModuleLog().Count("[watchkin] Device ID: " + reported), 1u);
    stop(state);
    const std::string expected = reported == "   " ? "" : "dev-7";
    EXPECT_EQ(LockedContext()->manager()->config().device_id, expected);
  }
}

TEST_F(AgentIdentityTest, WithoutEtherTagNeitherAdaptersNorInjectRules) {
  vex_client::set_nac_auth_flags(true, false, true);
  ASSERT_EQ(Start(Tagging()), std::nullopt);
  EXPECT_EQ(ModuleLog().Count("[watchkin] inject_rules.enabled=true"), 1u);
  EXPECT_EQ(ModuleLog().CountContaining("NIC settings"), 0u);
  EXPECT_TRUE(system_->messages().empty());
}

// The rules to the proxy carry the port its listener bound, and are
// withdrawn while it does not listen; a rule to another port stays.
TEST_F(AgentIdentityTest, TheRedirectRulesFollowTheListener) {
  ModulePolicy policy;
  policy.redirect_rules = {{"0.0.0.0", 443, 0}, {"10.0.0.5", 80, 9011}, {"10.0.0.6", 8080, 7000}};
  follow_listener(policy, 9013);
  follow_listener(policy, 0);
  const auto messages = system_->messages();
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(messages[0].size(), 1416u);
  EXPECT_EQ(U32At(messages[0], 4) & 0xFFFF, 3u);
  // The target port of rule i: network order at offset 8 + 44 i + 40.
  auto target = [](const Bytes& message, size_t i) {
    return message[8 + 44 * i + 40] * 256 + message[8 + 44 * i + 41];
  };
  EXPECT_EQ(target(messages[0], 0), 9013);
  EXPECT_EQ(target(messages[0], 1), 9013);
  EXPECT_EQ(target(messages[0], 2), 7000);
  EXPECT_EQ(U32At(messages[1], 4) & 0xFFFF, 1u);
  EXPECT_EQ(target(messages[1], 0), 7000);
  EXPECT_EQ(ModuleLog().Count("[watchkin] Redirect rules sent to driver"), 2u);
}

TEST_F(AgentIdentityTest, BadSecondRedirectEntrySendsNoRedirectRules) {
  ModulePolicy policy;
  policy.redirect_rules = {{"10.0.0.5", 443, 0}, {"10.0.0.256", 443, 0}};
  follow_listener(policy, 9011);
  EXPECT_TRUE(system_->messages().empty());
  EXPECT_EQ(ModuleLog().CountContaining("[watchkin] Failed to send redirect rules: Invalid origin "
                                        "address: "),
            1u);
}

TEST_F(AgentIdentityTest, AgentsAreTaggedWithTheirRegisteredTypeId) {
  server_->Script(kInfoPath, {InfoAnswer(0, Token("7"))});
  ASSERT_EQ(Start(Tagging()), std::nullopt);
  const auto first = Running();
  const Bytes agent = Create(Pid(first), u"/opt/t/agent-cli");
  EXPECT_EQ(U32At(agent, 8), 0x1Fu);
  EXPECT_EQ(U32At(agent, 12), 6u);
  const Bytes tag(agent.begin() + 16, agent.end());
  Bytes expected_tag(64, 0);
  const uint8_t prefix[] = {0x82, 0x44, 0x00, 0x02, 0x00, 0x07};
  std::copy(std::begin(prefix), std::end(prefix), expected_tag.begin());
  EXPECT_EQ(tag, expected_tag);
  EXPECT_EQ(ModuleLog().Count("[watchkin] AI agent process pid=" + std::to_string(Pid(first)) +
                              " flags=0x0000001F inject_size=6 inject_data=[82 44 00 02 00 07]"),
            1u);
  EXPECT_EQ(Calls(kInfoPath), 1u);

  // A second process of that type, with a Windows-style path: from memory.
  const auto second = Running();
  EXPECT_EQ(U32At(Create(Pid(second), u"C:\\t\\agent-cli"), 8), 0x1Fu);
  EXPECT_EQ(Calls(kInfoPath), 1u);

  const size_t lines = ModuleLog().CountContaining("AI agent process");
  const auto third = Running();
  const Bytes other = Create(Pid(third), u"/usr/bin/sleep");
  EXPECT_EQ(U32At(other, 8), 0u);
  EXPECT_EQ(U32At(other, 12), 0u);
  EXPECT_EQ(Bytes(other.begin() + 16, other.end()), Bytes(64, 0));
  EXPECT_EQ(ModuleLog().CountContaining("AI agent process"), lines);
}

// The identity is a credential of the context's account: a process of
// another account named like an agent, or one whose program another
// account could have replaced, is a regular program (no redirect, no tag,
// so no token), with a line that says why; the identity's own process in
// safe folders still is the agent.
TEST_F(AgentIdentityTest, OnlyTheIdentitysOwnAccountsSafeProgramsAreAgents) {
  const std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody);
  server_->Script(kInfoPath, {InfoAnswer(0, Token("7"))});
  ASSERT_EQ(Start(Tagging()), std::nullopt);
  const std::string user = LockedContext()->user_name();
  ASSERT_EQ(user, UserToken::Current().user);

  // Another account's renamed program.
  const auto other = Running(nobody);
  const Bytes theirs = Create(Pid(other), u"/home/eve/agent-cli");
  EXPECT_EQ(U32At(theirs, 8), 0u);
  EXPECT_EQ(U32At(theirs, 12), 0u);
  EXPECT_EQ(ModuleLog().Count("[watchkin] Process pid=" + std::to_string(Pid(other)) +
                              " is named like AI agent type 'test-agent' but is treated as a "
                              "regular program: it runs as uid " + std::to_string(nobody->uid) +
                              ", the identity is " + user + "'s"),
            1u);

  // The identity's own account running a program in a folder another
  // account may write to.
  const std::string open = dir_.Sub("open");
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  std::filesystem::copy_file("/bin/sleep", open + "/agent-cli");
  const auto planted = Running(std::nullopt, open + "/agent-cli");
  EXPECT_EQ(U32At(Create(Pid(planted), u"/tmp/x/agent-cli"), 8), 0u);
  EXPECT_EQ(ModuleLog().Count("[watchkin] Process pid=" + std::to_string(Pid(planted)) +
                              " is named like AI agent type 'test-agent' but is treated as a "
                              "regular program: its executable " + open +
                              "/agent-cli is writable by another account"),
            1u);

  // Its own process, in safe folders: the agent.
  const auto own = Running();
  EXPECT_EQ(U32At(Create(Pid(own), u"/opt/t/agent-cli"), 8), 0x1Fu);
}

TEST_F(AgentIdentityTest, RefusedRegistrationTagsWithTheUnverifiedId) {
  server_->Script(kInfoPath, {InfoAnswer(3, "")});
  server_->Script(kTypePath, {TypeIdAnswer(7)});
  ASSERT_EQ(Start(Tagging()), std::nullopt);
  const auto first = Running();
  const Bytes agent = Create(Pid(first), u"/opt/t/agent-cli");
  EXPECT_EQ(U32At(agent, 8), 0x1Fu);
  EXPECT_EQ(agent[16 + 5], 0x07);
}

TEST_F(AgentIdentityTest, UnreachableServerLeavesTheTypeToTheBackgroundRetry) {
  server_->Script(kInfoPath, {Failing(), InfoAnswer(0, Token("7"))});
  ai_agent_iden::identity_manager::set_retry_interval_for_testing(std::chrono::milliseconds(20));
  ASSERT_EQ(Start(Tagging()), std::nullopt);
  const auto first = Running();
  EXPECT_EQ(U32At(Create(Pid(first), u"/opt/t/agent-cli"), 8), 0u);
  ASSERT_TRUE(vex_log_->WaitFor(vex_client::log::Level::Info,
                                "Background retry: registered identity for agent type "
                                "'test-agent'"));
  const auto second = Running();
  EXPECT_EQ(U32At(Create(Pid(second), u"/opt/t/agent-cli"), 8), 0x1Fu);
}

TEST_F(AgentIdentityTest, StartFailures) {
  EXPECT_EQ(Start({}, "libmissing.so").value_or("").rfind("Failed to load watchkin.dll: ", 0),
            0u);
  std::filesystem::remove(dir_.Sub("product/rules.txt"));
  EXPECT_EQ(Start(), "Failed to create watchkin handle");
}

// A process port not there yet (held by another client, as when no driver
// runs) does not fail the start: the layer says once, at info, that it
// waits, and serves the port once it is free.
TEST_F(AgentIdentityTest, AProcessPortNotThereYetIsWaitedFor) {
  std::unique_ptr<CommPort> held;
  ASSERT_EQ(CommPort::Connect(kProcessPort, &held), S_OK);
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_EQ(ModuleLog().CountContaining("[watchkin] vundo driver's process port not available ("),
            1u);
  EXPECT_EQ(ModuleLog().CountContaining("Failed"), 0u);
  held.reset();
  ASSERT_TRUE(WaitUntil([&] { return AnswersCreate(4001); }));
  EXPECT_EQ(ModuleLog().CountContaining("[watchkin] vundo driver's process port not available ("),
            1u);
  EXPECT_EQ(ModuleLog().Count("[watchkin] vundo driver connected: AI agent interception started"),
            1u);
  stop(state_);
}

// vundoDrv restarted under the layer: the new driver gets the redirect and
// inject rules and the running agent's record again, without a restart of
// the layer, and the log says so.
TEST_F(AgentIdentityTest, ARestartedDriverGetsTheRulesAndTheAgentsRecordsAgain) {
  server_->Script(kInfoPath, {InfoAnswer(0, Token("7"))});
  ASSERT_EQ(Start(Tagging()), std::nullopt);
  ModulePolicy policy;
  policy.redirect_rules = {{"0.0.0.0", 443, 0}};
  follow_listener(policy, 9013);
  RunningChild agent("/bin/sh", {"-c", "echo up; exec sleep 30"});
  ASSERT_TRUE(agent.ready());
  // (Asked again until the identity is registered, which may come late.)
  ASSERT_TRUE(WaitUntil([&] {
    return U32At(Create(static_cast<uint32_t>(agent.pid()), u"/opt/t/agent-cli"), 8) == 0x1Fu;
  }));

  process_.reset();
  system_.reset();
  ASSERT_TRUE(WaitUntil([] { return !CommPort::MayBeServed(kProcessPort); }));
  // Away past the grace: the log says so once.
  ASSERT_TRUE(WaitUntil(
      [] { return ModuleLog().CountContaining("[watchkin] vundo driver went away (") == 1; }));
  system_ = std::make_unique<FakeDriverPort>(kSystemPort);
  process_ = std::make_unique<FakeDriverPort>(kProcessPort);
  ASSERT_TRUE(WaitUntil([&] { return !process_->messages().empty(); }));

  const auto records = process_->messages();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].size(), 8u + 256u * 80u);
  EXPECT_EQ(U32At(records[0], 0), 3u);
  EXPECT_EQ(U32At(records[0], 4) & 0xFFFF, 1u);
  EXPECT_EQ(U32At(records[0], 8), static_cast<uint32_t>(agent.pid()));
  EXPECT_EQ(U32At(records[0], 16), 0x1Fu);
  EXPECT_EQ(U32At(records[0], 20), 6u);
  EXPECT_EQ(records[0][8 + 16 + 5], 0x07);
  std::vector<uint32_t> kinds;  // the rule lists' types, in order
  for (const auto& message : system_->messages()) kinds.push_back(U32At(message, 0));
  EXPECT_EQ(kinds, (std::vector<uint32_t>{1u, 3u}));
  EXPECT_EQ(ModuleLog().CountContaining("[watchkin] vundo driver went away ("), 1u);
  EXPECT_EQ(ModuleLog().Count("[watchkin] vundo driver is back after "), 0u);
  EXPECT_EQ(ModuleLog().CountContaining(" ms: redirect rules, inject rules, 1 agent process "
                                        "record(s) sent again"),
            1u);
  EXPECT_TRUE(AnswersCreate(4002));
}

TEST_F(AgentIdentityTest, HeldSystemPortSendsNoRulesButStarts) {
  std::unique_ptr<CommPort> holder;
  ASSERT_EQ(CommPort::Connect(kSystemPort, &holder), S_OK);
  EXPECT_EQ(Start(Tagging()), std::nullopt);
  EXPECT_EQ(ModuleLog().Count("[watchkin] Failed to connect to vundo system port"), 1u);
  EXPECT_TRUE(system_->messages().empty());
}

// The threads the layer may leave behind: its named ones, and unnamed ones,
// which keep the program's name. (gRPC's own threads have names of their
// own and come and go as gRPC needs them.)
std::vector<std::string> OwnThreads() {
  const std::vector<std::string> layer = {"agent-keeper", "agent-tracker", "identity-retry",
                                          "vundo-process"};
  std::string program;
  std::getline(std::ifstream("/proc/self/comm"), program);
  std::vector<std::string> own;
  for (const std::string& name : ThreadNames()) {
    if (name == program || std::find(layer.begin(), layer.end(), name) != layer.end()) {
      own.push_back(name);
    }
  }
  std::sort(own.begin(), own.end());
  return own;
}

TEST_F(AgentIdentityTest, StopEndsEveryThreadOfTheLayer) {
  const std::vector<std::string> before = OwnThreads();
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_GT(OwnThreads().size(), before.size());
  stop(state_);
  EXPECT_EQ(OwnThreads(), before) << testing::PrintToString(ThreadNames());
}

}  // namespace
}  // namespace korva::agent_identity
