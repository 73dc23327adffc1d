// The agent identity layer in the staged korva_framework, as root in a
// network namespace of the test's own (with an address and a default route,
// which registrations report): the module's policy points at a product
// folder holding the test agent-monitor library and its rules, the driver's
// two ports are served by the test and the access-management server is a
// fake one.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_info_query.pb.h"
#include "agent_nac_auth.pb.h"
#include "support/ChildRun.h"
#include "support/FakeDriverPort.h"
#include "support/FakeVexServer.h"
#include "support/FileFixtures.h"
#include "support/JwtText.h"
#include "support/NetworkNamespace.h"
#include "support/PipedChild.h"
#include "support/ProcessPortMessages.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char16_t kSystemPort[] = u"\\{62d97d19-86df-4b32-b235-29c17df4545c}";
constexpr char16_t kProcessPort[] = u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}";
constexpr char kInfoPath[] = "/AgentInfoQuery.AgentInfoQueryService/AgentInfoQueryOper";
constexpr char kNacAuthPath[] = "/AgentNacAuth.AgentNacAuthService/AgentNacAuthNotify";

// The names the layer gives its keeper, tracker, retry and port threads.
const std::vector<std::string> kLayerThreads = {"agent-keeper", "agent-tracker",
                                                "identity-retry", "vundo-process"};

uint32_t U32At(const Bytes& bytes, size_t offset) {
  uint32_t value = 0;
  if (bytes.size() >= offset + sizeof(value)) {
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
  }
  return value;
}

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The shipped policy with the module's identity settings added.
std::string PolicyWithIdentity(const std::string& shipped, const std::string& settings) {
  const std::string anchor = R"("max_body_size": 65536})";
  const size_t at = shipped.find(anchor);
  if (at == std::string::npos) return "";
  std::string policy = shipped;
  policy.insert(at + anchor.size(), ",\n" + settings);
  return policy;
}

TEST(LlmProxyFrameworkTest, TheStagedFrameworkRunsTheIdentityLayerAndStopEndsItsThreads) {
  KORVA_REQUIRE_ROOT("the driver's ports and a network namespace");
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  // The test monitor lists the threads left when the module library lets
  // it go, which is after the module has stopped.
  ScopedEnv threads("KORVA_TEST_WATCHKIN_THREADS", dir.Sub("threads-at-unload"));
  std::filesystem::create_directory(dir.Sub("product"));
  std::filesystem::copy_file(KORVA_TEST_WATCHKIN, dir.Sub("product/libwatchkin.so"));
  WriteFileBytes(dir.Sub("product/rules.txt"), "test-agent\tagent-cli\n");

  ASSERT_TRUE(RunInNetworkNamespace([&] {
    ASSERT_TRUE(RunIp("link add kin0 type veth peer name kin0-p"));
    ASSERT_TRUE(RunIp("link set kin0 up"));
    ASSERT_TRUE(RunIp("addr add 192.0.2.10/24 dev kin0"));
    ASSERT_TRUE(RunIp("route add default via 192.0.2.1 dev kin0"));
    FakeDriverPort system(kSystemPort);
    FakeDriverPort process(kProcessPort);
    ASSERT_TRUE(system.serving() && process.serving());
    FakeVexServer server;
    AgentInfoQuery::AgentInfoQueryRsp info;
    auto* result = info.add_rsp_list();
    result->set_code(0);
    result->set_jwt_data(JwtText(
        R"({"iat":1,"exp":99999999999,"agentId":"a-1","userName":"ann","agentType":"test-agent",)"
        R"("agentTypeId":7,"deviceId":"d-1","devicePubKey":"K"})"));
    server.Script(kInfoPath, {{{FakeVexServer::Bytes(info)}}});
    // The server keeps tagging on, on a subscription that stays open.
    AgentNacAuth::AgentNacAuthRsp flags;
    flags.set_is_audit(true);
    flags.set_is_ether_tag(true);
    flags.set_is_l2auth(true);
    FakeVexServer::Answer open_stream{{FakeVexServer::Bytes(flags)}};
    open_stream.finish_delay = FakeVexServer::kForever;
    server.Script(kNacAuthPath, {open_stream});

    StagedFramework stage(dir.Sub("stage"), true);
    const std::string policy = PolicyWithIdentity(
        ReadFileBytes(stage.Path("policy.json")),
        R"("product_path": ")" + dir.Sub("product") +
            R"(", "agent_identity": {"rules_path": "rules.txt", "backend_url": ")" +
            server.address() + R"(", "storage_dir": ")" + dir.Sub("identity") +
            R"(", "request_timeout_seconds": 3}, "vexl2auth": {"server_ip": "127.0.0.1"}, )"
            R"("inject_rules": {"enabled": true, "modify_nic_settings": false, )"
            R"("rules": [{"ip": "10.0.0.9", "port": 8080}]})");
    ASSERT_NE(policy, "");
    stage.Write("policy.json", policy);

    PipedChild master(stage.Command({"debug"}));
    ASSERT_TRUE(master.started());
    size_t from = 0;
    for (const std::string& line :
         {std::string("[llmproxy] Starting AI agent identity manager..."),
          "[watchkin] Attempting to load lib from: " + dir.Sub("product/libwatchkin.so"),
          "[watchkin] Attempting to load rules from: " + dir.Sub("product/rules.txt"),
          std::string("[watchkin] Loaded version test 1.0, rules loaded: 1"),
          std::string("[watchkin] inject_rules.enabled=true"),
          std::string("[watchkin] Inject rules sent to driver"),
          std::string("[watchkin] Agent identity manager started"),
          std::string("[llmproxy] AI agent identity manager started successfully"),
          std::string("[llmproxy] Proxy listening on 127.0.0.1:"),
          std::string("[watchkin] Redirect rules sent to driver")}) {
      ASSERT_NE(master.WaitForText(line, from), "") << line << "\n" << master.Output();
      from = master.FindText(line, from) + 1;
    }
    // The shipped rules (ports 443 and 80) go to the port the proxy bound,
    // once it listens.
    const std::string started = master.WaitForText("[llmproxy] Proxy server started on port ");
    const int listening = std::atoi(
        started.substr(started.find("on port ") + std::strlen("on port ")).c_str());
    const auto rules = system.messages();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].size(), 2952u);
    ASSERT_EQ(rules[1].size(), 1416u);
    ASSERT_EQ(U32At(rules[1], 4) & 0xFFFF, 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(rules[1][8 + 44 * i + 40] * 256 + rules[1][8 + 44 * i + 41], listening) << i;
    }

    // The driver asks about a new agent process: the layer in the master
    // registers its type with the server and answers with the tag.
    // (A real process of the master's account: the layer looks at its
    // account and its program.)
    ChildRun agent({"/bin/sleep", "60"});
    const uint32_t agent_pid = static_cast<uint32_t>(agent.child()->pid());
    Bytes reply;
    ASSERT_EQ(process.Send(CreateBody(agent_pid, 1, u"/opt/t/agent-cli", u"run"), &reply),
              STATUS_SUCCESS);
    EXPECT_EQ(U32At(reply, 8), 0x1Fu);
    EXPECT_EQ(U32At(reply, 12), 6u);
    EXPECT_NE(master.WaitForText("[watchkin] AI agent process pid=" + std::to_string(agent_pid) +
                                 " flags=0x0000001F inject_size=6 inject_data=[82 44 00 02 00 07]"),
              "")
        << master.Output();

    const std::vector<std::string> running = ThreadNames(std::to_string(master.pid()));
    for (const std::string& name : kLayerThreads) {
      EXPECT_TRUE(Holds(running, name)) << name;
    }
    ASSERT_EQ(kill(master.pid(), SIGINT), 0);
    EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
    EXPECT_NE(master.WaitForText("[llmproxy] Stopping AI agent identity manager..."), "")
        << master.Output();
  }));
  const std::vector<std::string> left = ReadLines(dir.Sub("threads-at-unload"));
  ASSERT_FALSE(left.empty()) << "the monitor library was not unloaded";
  for (const std::string& name : kLayerThreads) EXPECT_FALSE(Holds(left, name)) << name;
}

}  // namespace
