// The product's whole chain for one AI agent, as root: vundoDrv from the
// stage on a cgroup of the test's own, the staged korva_framework with the
// shipped policy with its redirect rules (plus the test agent-monitor
// library, its rules and a fake access-management server) in the "client"
// namespace, and an HTTPS LLM stand-in at 203.0.113.10:443 in the "server"
// namespace. The agent's call is redirected to the proxy (which listens on
// its second port, the first being taken), intercepted with the module's
// leaf (for the name, or for the address a call without SNI dialled) and
// forwarded to the stand-in through the driver; the dashboard shows the
// flow. A client aimed at the proxy by hand is forwarded by name. An
// unmarked program goes straight. Nothing
// touches the machine's network or trust store.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_info_query.pb.h"
#include "agent_nac_auth.pb.h"
#include "platform/ScopedFd.h"
#include "support/DashboardToken.h"
#include "support/Eventually.h"
#include "support/FakeHttpUpstream.h"
#include "support/FakeVexServer.h"
#include "support/FileFixtures.h"
#include "support/JwtText.h"
#include "support/PipedChild.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/SocketAddresses.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"
#include "support/TraceLines.h"
#include "support/VethRig.h"

namespace {

namespace fs = std::filesystem;

constexpr char kInfoPath[] = "/AgentInfoQuery.AgentInfoQueryService/AgentInfoQueryOper";
constexpr char kNacAuthPath[] = "/AgentNacAuth.AgentNacAuthService/AgentNacAuthNotify";

constexpr char kAnswer[] =
    R"({"id":"chatcmpl-1","object":"chat.completion","model":"chain-model",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"hello from the LLM"},)"
    R"("finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":7,"completion_tokens":5,"total_tokens":12}})";

// The LLM stand-in's answer to every request.
FakeHttpUpstream::Response ChatAnswer(const FakeHttpUpstream::Request&) {
  FakeHttpUpstream::Response response(boost::beast::http::status::ok, 11);
  response.set(boost::beast::http::field::content_type, "application/json");
  response.body() = kAnswer;
  response.prepare_payload();
  return response;
}

// The shipped policy's AI-traffic module (its redirect rules, redirected
// connections sent on through the driver) with `settings` added, and
// hand-aimed clients of root allowed.
std::string ChainPolicy(std::string policy, const std::string& settings) {
  const std::string anchor = R"("max_body_size": 65536})";
  const size_t at = policy.find(anchor);
  const std::string loopback = R"("vundo_loopback": true)";
  const size_t proxy = policy.find(loopback);
  if (at == std::string::npos || proxy == std::string::npos || proxy > at) return "";
  policy.insert(at + anchor.size(), ",\n" + settings);
  // Root's client aimed at the proxy by hand is served.
  policy.insert(proxy + loopback.size(), R"(, "hand_aimed": {"enabled": true})");
  return policy;
}

// The driver's record of `pid` with the agent's marks, once stored.
Json::Value Marked(const TraceLines& trace, int pid) {
  return trace.WaitFor("ProcessTree", "Insert",
                       {{"rule.pid", std::to_string(pid)}, {"flags", "0x00000013"}});
}

// The rig, the stand-ins, vundoDrv and the framework, as every test here
// starts them.
class AgentChainTest : public ::testing::Test {
 protected:
  void SetUp() override { KORVA_REQUIRE_ROOT("vundoDrv, the namespaces and the cgroup"); }

  // vundoDrv on the rig's cgroup, tracing to `trace`.
  std::unique_ptr<PipedChild> StartDriver(const TraceLines& trace) {
    auto daemon = std::make_unique<PipedChild>(
        std::vector<std::string>{std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--cgroup",
                                 rig_.cgroup(), "--route-netns", rig_.path(0), "--trace",
                                 trace.path(), "--trace-level", "4"},
        SIGTERM);
    EXPECT_FALSE(daemon->WaitForPrefix("vundoDrv: started").empty()) << daemon->Output();
    return daemon;
  }

  // Everything up to a framework whose proxy listens on `port` (9012: the
  // first port is held by another program). `driverFirst` false: vundoDrv
  // starts once the framework runs, as it may at boot (both units start
  // together), so the driver never sees the framework's fork.
  void Start(uint16_t port, bool driverFirst = true) {
    ASSERT_TRUE(rig_.ok() && rig_.Ip(0, "addr add 203.0.113.1/24 dev vc") &&
                rig_.Ip(1, "addr add 203.0.113.10/24 dev vs") &&
                rig_.Ip(0, "route add default via 203.0.113.10"))
        << "namespaces, veth pair or cgroup could not be made";
    WriteFileBytes(dir_.Sub("llm-ca.pem"), llmCert_.pem);
    ASSERT_TRUE(rig_.RunIn(1, [&] {
      llm_ = std::make_unique<FakeHttpUpstream>(llmCert_.config, 443, false, ChatAnswer,
                                                boost::asio::ip::make_address("203.0.113.10"));
    }));
    ASSERT_TRUE(rig_.RunIn(0, [&] { vex_ = std::make_unique<FakeVexServer>(); }));
    AgentInfoQuery::AgentInfoQueryRsp info;
    auto* result = info.add_rsp_list();
    result->set_code(0);
    result->set_jwt_data(JwtText(
        R"({"iat":1,"exp":99999999999,"agentId":"a-1","userName":"ann","agentType":"chain-agent",)"
        R"("agentTypeId":7,"deviceId":"d-1","devicePubKey":"K"})"));
    vex_->Script(kInfoPath, {{{FakeVexServer::Bytes(info)}}});
    AgentNacAuth::AgentNacAuthRsp flags;
    flags.set_is_audit(true);
    FakeVexServer::Answer openStream{{FakeVexServer::Bytes(flags)}};
    openStream.finish_delay = FakeVexServer::kForever;
    vex_->Script(kNacAuthPath, {openStream});

    if (driverFirst) {
      daemon_ = StartDriver(trace_);
      ASSERT_TRUE(daemon_->started());
    }

    // The agent is a program whose file name the monitor's rules list.
    fs::create_directories(dir_.Sub("product"));
    fs::create_directories(dir_.Sub("bin"));
    fs::copy_file(KORVA_TEST_WATCHKIN, dir_.Sub("product/libwatchkin.so"));
    WriteFileBytes(dir_.Sub("product/rules.txt"), "chain-agent\tchain-agent\n");
    fs::copy_file("/bin/bash", dir_.Sub("bin/chain-agent"));
    stage_ = std::make_unique<StagedFramework>(dir_.Sub("stage"), true);
    const std::string policy = ChainPolicy(
        ReadFileBytes(stage_->Path("policy.json")),
        R"("product_path": ")" + dir_.Sub("product") +
            R"(", "agent_identity": {"rules_path": "rules.txt", "backend_url": ")" +
            vex_->address() + R"(", "storage_dir": ")" + dir_.Sub("identity") +
            R"(", "request_timeout_seconds": 3}, "vexl2auth": {"enabled": false})");
    ASSERT_NE(policy, "");
    stage_->Write("policy.json", policy);
    if (port != 9011) {
      // Another program holds the proxy's first port: the proxy listens on
      // the next one, and the driver's rules follow it there.
      ASSERT_TRUE(rig_.RunIn(0, [&] {
        taken_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in first = Ipv4Endpoint("127.0.0.1", 9011);
        if (bind(taken_.get(), reinterpret_cast<const sockaddr*>(&first), sizeof(first)) != 0 ||
            listen(taken_.get(), 1) != 0) {
          taken_.Reset();
        }
      }));
      ASSERT_TRUE(taken_.valid());
    }
    master_ = std::make_unique<PipedChild>(rig_.InFirst(stage_->Command({"debug"})));
    ASSERT_TRUE(master_->started());
    for (const std::string& line :
         {"[llmproxy] Proxy server started on port " + std::to_string(port),
          std::string("[llmproxy] AI agent identity manager started successfully")}) {
      ASSERT_NE(master_->WaitForText(line), "") << line << "\n" << master_->Output();
    }
    if (!driverFirst) {
      ASSERT_NE(master_->WaitForText("[watchkin] vundo driver's process port not available ("),
                "")
          << master_->Output();
      daemon_ = StartDriver(trace_);
      ASSERT_TRUE(daemon_->started());
      ASSERT_NE(master_->WaitForText("[watchkin] vundo driver connected: AI agent interception "
                                     "started"),
                "")
          << master_->Output();
    }
    ASSERT_TRUE(Eventually([&] { return TrustedCertificateFiles(dir_.Sub("trust")).size() == 1; },
                           std::chrono::seconds(20)));
    moduleCa_ = TrustedCertificateFiles(dir_.Sub("trust"))[0];
  }

  void TearDown() override {
    if (master_ && master_->started()) {
      kill(master_->pid(), SIGINT);
      master_->WaitForExit();
    }
  }

  // A curl for one chat call that trusts only the module's CA: it succeeds
  // only through the proxy.
  std::string Call() const {
    return "/usr/bin/curl -sS -w '\\n' --max-time 20 --cacert " + moduleCa_ +
           " --resolve llm.example:443:203.0.113.10 -H 'content-type: application/json' "
           "-d '{\"model\":\"chain-model\",\"messages\":[{\"role\":\"user\",\"content\":"
           "\"hi\"}]}' https://llm.example/v1/chat/completions";
  }

  VethRig rig_{"ch", "vc", "vs"};
  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  // The module's root CA goes to a trust folder of the test's own; the
  // proxy trusts the stand-in's certificate alone.
  ScopedEnv trustFolder_{"KORVA_TRUST_ANCHOR_DIR", dir_.Sub("trust")};
  ScopedEnv trustUpdater_{"KORVA_TRUST_UPDATE_COMMAND", "/bin/true"};
  const TestServerCert llmCert_{{"llm.example"}, {std::string("\xCB\x00\x71\x0A", 4)}};
  ScopedEnv upstreamTrust_{"SSL_CERT_FILE", dir_.Sub("llm-ca.pem")};
  std::unique_ptr<FakeHttpUpstream> llm_;
  std::unique_ptr<FakeVexServer> vex_;
  // The driver's trace says when a process's marks are in the kernel: the
  // monitor's log line comes before its answer reaches the driver.
  const TraceLines trace_{dir_.Sub("vundo-trace.jsonl")};
  std::unique_ptr<PipedChild> daemon_;
  std::unique_ptr<StagedFramework> stage_;
  ScopedFd taken_;
  std::unique_ptr<PipedChild> master_;
  std::string moduleCa_;
};

TEST_F(AgentChainTest, AnAgentsLlmCallGoesThroughTheProxyAndAPlainProgramGoesStraight) {
  ASSERT_NO_FATAL_FAILURE(Start(9012));
  PipedChild& master = *master_;
  FakeHttpUpstream* llm = llm_.get();
  const TempDir& dir = dir_;
  const std::string& moduleCa = moduleCa_;
  const TraceLines& trace = trace_;
  VethRig& rig = rig_;

  // The agent, once marked, execs curl in place for one chat call.
  const std::string call = Call();
  PipedChild agent(rig.InFirst({dir.Sub("bin/chain-agent"), "-c",
                                "echo ready; read -t 30 go; exec " + call}));
  ASSERT_EQ(agent.WaitForPrefix("ready"), "ready");
  ASSERT_NE(master.WaitForText("[watchkin] AI agent process pid=" + std::to_string(agent.pid()) +
                               " flags=0x00000013"),
            "")
      << master.Output();
  ASSERT_FALSE(Marked(trace, agent.pid()).isNull());
  agent.WriteLine("go");
  EXPECT_EQ(agent.WaitForExit(), 0) << agent.Output();
  EXPECT_NE(agent.WaitForEnd().find("hello from the LLM"), std::string::npos) << agent.Output();
  EXPECT_EQ(llm->accepted(), 1);

  // A call to the server's address (no SNI) gets a leaf for that address.
  PipedChild literal(rig.InFirst(
      {dir.Sub("bin/chain-agent"), "-c",
       "echo ready; read -t 30 go; exec /usr/bin/curl -sS -w '\\n' --max-time 20 --cacert " +
           moduleCa + " -d '{}' https://203.0.113.10/v1/chat/completions"}));
  ASSERT_EQ(literal.WaitForPrefix("ready"), "ready");
  ASSERT_NE(master.WaitForText("[watchkin] AI agent process pid=" +
                               std::to_string(literal.pid()) + " flags=0x00000013"),
            "");
  ASSERT_FALSE(Marked(trace, literal.pid()).isNull());
  literal.WriteLine("go");
  EXPECT_NE(literal.WaitForEnd().find("hello from the LLM"), std::string::npos)
      << literal.Output();

  // A client aimed at the proxy by hand (not redirected, so no record of
  // the driver) is forwarded by the name it asked for. (It gets the leaf
  // of the proxy's address, so it checks no certificate.)
  PipedChild byHand(rig.InFirst({"/usr/bin/curl", "-sS", "-k", "-w", "\n", "--max-time", "20",
                                 "--connect-to", "203.0.113.10:443:127.0.0.1:9012", "-d", "{}",
                                 "https://203.0.113.10/v1/chat/completions"}));
  EXPECT_NE(byHand.WaitForEnd().find("hello from the LLM"), std::string::npos)
      << byHand.Output();

  // The dashboard shows the flow with its model and token counts.
  PipedChild flows(
      rig.InFirst({"/usr/bin/curl", "-sS", "-w", "\n", "-H", DashboardAuthorization(),
                   "http://127.0.0.1:8081/flows"}));
  EXPECT_EQ(flows.WaitForExit(), 0);
  const std::string shown = flows.WaitForEnd();
  EXPECT_NE(shown.find("llm.example"), std::string::npos) << shown;
  EXPECT_NE(shown.find("chain-model"), std::string::npos) << shown;
  EXPECT_NE(shown.find("12"), std::string::npos) << shown;

  // Another account's copy of a program, under the listed name, is a
  // regular program: not marked (so not redirected, no token), it reaches
  // the stand-in itself, checking the stand-in's own certificate.
  const std::string eve = dir.Sub("eve");
  fs::create_directories(eve);
  fs::copy_file("/bin/bash", eve + "/chain-agent");
  fs::copy_file(dir.Sub("llm-ca.pem"), eve + "/llm-ca.pem");
  ASSERT_EQ(chown(eve.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((eve + "/chain-agent").c_str(), 65534, 65534), 0);
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const int before = llm->accepted();
  PipedChild renamed(rig.InFirst(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
       eve + "/chain-agent", "-c",
       "echo ready; read -t 30 go; exec /usr/bin/curl -sS -w '\\n' --max-time 20 --cacert " + eve +
           "/llm-ca.pem --resolve llm.example:443:203.0.113.10 -d '{}' "
           "https://llm.example/v1/chat/completions"}));
  ASSERT_EQ(renamed.WaitForPrefix("ready"), "ready") << renamed.Output();
  ASSERT_NE(master.WaitForText("[watchkin] Process pid=" + std::to_string(renamed.pid()) +
                               " is named like AI agent type 'chain-agent' but is treated as a "
                               "regular program: it runs as uid 65534"),
            "")
      << master.Output();
  renamed.WriteLine("go");
  EXPECT_EQ(renamed.WaitForExit(), 0) << renamed.Output();
  EXPECT_NE(renamed.WaitForEnd().find("hello from the LLM"), std::string::npos)
      << renamed.Output();
  EXPECT_EQ(llm->accepted(), before + 1);
  EXPECT_EQ(master.FindText("[watchkin] AI agent process pid=" + std::to_string(renamed.pid())),
            std::string::npos);

  // A program the rules do not list reaches the stand-in itself.
  const int throughProxy = llm->accepted();
  PipedChild plain(rig.InFirst({"/usr/bin/curl", "-sS", "-w", "\n", "--max-time", "20", "--cacert",
                                dir.Sub("llm-ca.pem"), "--resolve",
                                "llm.example:443:203.0.113.10", "-d", "{}",
                                "https://llm.example/v1/chat/completions"}));
  EXPECT_EQ(plain.WaitForExit(), 0) << plain.Output();
  EXPECT_NE(plain.WaitForEnd().find("hello from the LLM"), std::string::npos);
  EXPECT_EQ(llm->accepted(), throughProxy + 1);
}

// The framework started before vundoDrv, which has no record of it then:
// the proxy is still the one the agent's connect goes to, and its connect
// back to the agent's end still reaches the LLM.
TEST_F(AgentChainTest, AnAgentIsInterceptedWhenTheFrameworkStartedBeforeVundoDrv) {
  ASSERT_NO_FATAL_FAILURE(Start(9011, false));
  PipedChild agent(rig_.InFirst({dir_.Sub("bin/chain-agent"), "-c",
                                 "echo ready; read -t 30 go; exec " + Call()}));
  ASSERT_EQ(agent.WaitForPrefix("ready"), "ready");
  ASSERT_NE(master_->WaitForText("[watchkin] AI agent process pid=" + std::to_string(agent.pid()) +
                                 " flags=0x00000013"),
            "")
      << master_->Output();
  ASSERT_FALSE(Marked(trace_, agent.pid()).isNull());
  agent.WriteLine("go");
  EXPECT_EQ(agent.WaitForExit(), 0) << agent.Output() << master_->Output();
  EXPECT_NE(agent.WaitForEnd().find("hello from the LLM"), std::string::npos) << agent.Output();
  EXPECT_EQ(llm_->accepted(), 1);
}

// vundoDrv killed and started again under the running framework: while it
// is away the module's log says so once; once it is back the running
// agent's next connect is intercepted again, without a framework restart.
TEST_F(AgentChainTest, AnAgentIsInterceptedAgainAfterVundoDrvRestarts) {
  ASSERT_NO_FATAL_FAILURE(Start(9011));
  // The agent runs one call each time it reads a line, and says how it went.
  PipedChild agent(rig_.InFirst({dir_.Sub("bin/chain-agent"), "-c",
                                 "echo ready; while read -t 60 go; do " + Call() +
                                     " >/dev/null 2>&1; echo rc=$?; done"}));
  ASSERT_EQ(agent.WaitForPrefix("ready"), "ready");
  ASSERT_NE(master_->WaitForText("[watchkin] AI agent process pid=" + std::to_string(agent.pid()) +
                                 " flags=0x00000013"),
            "")
      << master_->Output();
  ASSERT_FALSE(Marked(trace_, agent.pid()).isNull());
  size_t mark = agent.LineCount();
  agent.WriteLine("go");
  ASSERT_EQ(agent.WaitForPrefix("rc=", mark), "rc=0") << agent.Output();

  ASSERT_EQ(kill(daemon_->pid(), SIGKILL), 0);
  daemon_->WaitForExit();
  ASSERT_NE(master_->WaitForText("[watchkin] vundo driver went away ("), "") << master_->Output();
  // Away, the agent's call goes straight and fails the module-CA check.
  mark = agent.LineCount();
  agent.WriteLine("go");
  EXPECT_NE(agent.WaitForPrefix("rc=", mark), "rc=0") << agent.Output();

  const TraceLines trace(dir_.Sub("vundo-trace-2.jsonl"));
  const auto restarted = std::chrono::steady_clock::now();
  daemon_ = StartDriver(trace);
  ASSERT_NE(master_->WaitForText("[watchkin] vundo driver is back after "), "")
      << master_->Output();
  bool intercepted = false;
  for (int attempt = 0; attempt < 50 && !intercepted; ++attempt) {
    mark = agent.LineCount();
    agent.WriteLine("go");
    intercepted = agent.WaitForPrefix("rc=", mark) == "rc=0";
    if (!intercepted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(intercepted) << agent.Output() << master_->Output() << ReadFileBytes(trace.path());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - restarted);
  RecordProperty("restart_to_intercepted_ms", std::to_string(took.count()));
  std::printf("vundoDrv restart to the first intercepted connect: %lld ms\n",
              static_cast<long long>(took.count()));
  // One line while away, one when back.
  const size_t away = master_->FindText("[watchkin] vundo driver went away (");
  EXPECT_EQ(master_->FindText("[watchkin] vundo driver went away (", away + 1), std::string::npos);
  const size_t back = master_->FindText("[watchkin] vundo driver is back after ");
  EXPECT_EQ(master_->FindText("[watchkin] vundo driver is back after ", back + 1),
            std::string::npos);
  agent.WriteLine("");
}

}  // namespace
