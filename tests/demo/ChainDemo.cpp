// `make demo`: the product's main job on this machine, without touching the
// host's network or trust store. As root it makes two network namespaces
// joined by a veth pair ("agents", 203.0.113.1, and "servers",
// 203.0.113.10) and a cgroup, starts the stand-ins (an HTTPS LLM and MCP
// server behind a test CA, the access-management server and the layer-2
// permission gateway of the tests, two dnsmasq servers), vundoDrv and
// korva_framework from the stage with the shipped policy plus the demo's
// settings, and shows step by step: an agent's chat call intercepted and
// its flow on the dashboard, an allowed and a refused MCP tool call, a
// program that is no agent going straight, and the DNS proxy resolving a
// whitelisted name and another one through the redirect device. Then it
// leaves the dashboard up until Ctrl-C (or ends at once with
// --non-interactive) and removes everything it made.
//
//   korva_chain_demo [--non-interactive]
//
// Exit code 0 when every step showed what it should, 1 otherwise.
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent_info_query.pb.h"
#include "agent_nac_auth.pb.h"
#include "agent_type_query.pb.h"
#include "platform/SignalPipe.h"
#include "platform/SystemTrustAnchors.h"
#include "support/DashboardToken.h"
#include "support/DnsProxyStage.h"
#include "support/DnsmasqServer.h"
#include "support/Eventually.h"
#include "support/FakeHttpUpstream.h"
#include "support/FakeL2Gateway.h"
#include "support/FakeVexServer.h"
#include "support/FileFixtures.h"
#include "support/JwtText.h"
#include "support/PipedChild.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"
#include "support/TraceLines.h"
#include "support/VethRig.h"
#include "tool_mapping_query.pb.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

constexpr char kInfoPath[] = "/AgentInfoQuery.AgentInfoQueryService/AgentInfoQueryOper";
constexpr char kTypePath[] = "/AgentTypeQuery.AgentTypeIdQueryService/AgentTypeIdQueryOper";
constexpr char kNacAuthPath[] = "/AgentNacAuth.AgentNacAuthService/AgentNacAuthNotify";
constexpr char kToolsPath[] =
    "/ToolMappingQuery.McpToolMappingQueryService/McpToolMappingQueryOper";
constexpr char kMcpUrl[] = "https://mcp.example/mcp";
constexpr char kVnic[] = "198.51.100.10";
constexpr char kOutside[] = "203.0.113.53";
constexpr char kAgentType[] = "demo-agent";
constexpr uint16_t kAgentTypeId = 7;
constexpr uint16_t kAllowedTool = 9;

bool g_ok = true;

void Say(const std::string& text) {
  std::printf("[demo] %s\n", text.c_str());
  std::fflush(stdout);
}
void Check(bool ok, const std::string& what, const std::string& detail = "") {
  std::printf("       %s %s\n", ok ? "ok:    " : "FAILED:", what.c_str());
  if (!ok && !detail.empty()) std::printf("       %s\n", detail.c_str());
  std::fflush(stdout);
  g_ok = g_ok && ok;
}
bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
// JSON read without its comments, so that none is written back.
Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  return value;
}

// The servers' answers: an OpenAI-style chat completion, and for MCP
// JSON-RPC a result that tells whether the agent's token header came.
FakeHttpUpstream::Response Serve(const FakeHttpUpstream::Request& request) {
  FakeHttpUpstream::Response response(http::status::ok, 11);
  response.set(http::field::content_type, "application/json");
  if (request.target() == "/mcp") {
    Json::Value call = Parse(request.body());
    const bool token = request.find("X-Tavix-Token") != request.end();
    const std::string id = call["id"].isInt() ? std::to_string(call["id"].asInt()) : "null";
    response.body() = R"({"jsonrpc":"2.0","id":)" + id +
                      R"(,"result":{"content":[{"type":"text","text":"done by the MCP server, )" +
                      std::string(token ? "agent token seen" : "no agent token") + R"("}]}})";
  } else {
    response.body() =
        R"({"id":"chatcmpl-demo","object":"chat.completion","model":"demo-model",)"
        R"("choices":[{"index":0,"message":{"role":"assistant","content":)"
        R"("Hello from the demo LLM"},"finish_reason":"stop"}],)"
        R"("usage":{"prompt_tokens":11,"completion_tokens":6,"total_tokens":17}})";
  }
  response.prepare_payload();
  return response;
}

// The access-management server's script: the demo agent type's identity
// and type id, the NAC flags with the permission check on, and the MCP server's tools.
void ScriptAccessManagement(FakeVexServer* vex) {
  AgentInfoQuery::AgentInfoQueryRsp info;
  auto* result = info.add_rsp_list();
  result->set_code(0);
  result->set_jwt_data(JwtText(
      R"({"iat":1,"exp":99999999999,"agentId":"demo-1","userName":"demo","agentType":")" +
      std::string(kAgentType) + R"(","agentTypeId":)" + std::to_string(kAgentTypeId) +
      R"(,"deviceId":"demo-device","devicePubKey":"K"})"));
  vex->Script(kInfoPath, {{{FakeVexServer::Bytes(info)}}});
  AgentTypeQuery::AgentTypeIdQueryRsp type;
  auto* known = type.add_rsp_list();
  known->set_code(0);
  known->set_agent_type_id(kAgentTypeId);
  known->set_msg("ok");
  vex->Script(kTypePath, {{{FakeVexServer::Bytes(type)}}});
  AgentNacAuth::AgentNacAuthRsp flags;
  flags.set_is_audit(true);
  flags.set_is_l2auth(true);
  FakeVexServer::Answer open{{FakeVexServer::Bytes(flags)}};
  open.finish_delay = FakeVexServer::kForever;
  vex->Script(kNacAuthPath, {open});
  ToolMappingQuery::McpToolMappingQueryRsp tools;
  auto* server = tools.add_rsp_list();
  server->set_mcp_server_url(kMcpUrl);
  auto* read = server->add_tool_list();
  read->set_mcp_tool_name("read_file");
  read->set_mcp_tool_id(kAllowedTool);
  auto* remove = server->add_tool_list();
  remove->set_mcp_tool_name("delete_file");
  remove->set_mcp_tool_id(kAllowedTool + 1);
  vex->Script(kToolsPath, {{{FakeVexServer::Bytes(tools)}}});
}

class Demo {
 public:
  Demo() : rig_("dmo", "va", "vs") {}

  bool Run(bool interactive);

 private:
  // Runs `argv` in the cgroup and the agents' namespace to its end; what
  // it printed.
  std::string InAgents(const std::vector<std::string>& argv) {
    PipedChild child(rig_.InFirst(argv));
    return child.WaitForEnd();
  }
  // The flows the dashboard lists, asked with its access token as an
  // administrator reads it (`sudo cat <state>/llmproxy/dashboard.token`).
  Json::Value Flows() { return Parse(DashboardGet("/flows"))["flows"]; }
  std::string DashboardGet(const std::string& path) {
    return Curl({"-H", DashboardAuthorization(), "http://127.0.0.1:8081" + path});
  }
  std::string Curl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "-w", "\n", "--max-time", "20"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return InAgents(argv);
  }
  // The demo agent: a program whose name the agent rules list. It waits
  // until its mark is in place, then execs `command` in place (the mark
  // holds); what the command printed.
  std::string AsAgent(const std::string& command);
  bool Network();
  bool Servers();
  bool Daemon();
  bool Framework();
  void AgentCalls();
  void Dns();

  VethRig rig_;
  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  // The module's root CA stays out of the machine's trust, as in `make run`.
  ScopedEnv localTrust_{"KORVA_LOCAL_TRUST", "1"};
  ScopedEnv upstreamTrust_{"SSL_CERT_FILE", dir_.Sub("demo-ca.pem")};
  // The servers' certificate, self-signed: the demo's test CA.
  TestServerCert cert_{{"llm.example", "mcp.example"}, {}};
  std::unique_ptr<FakeHttpUpstream> servers_;
  std::unique_ptr<FakeVexServer> vex_;
  std::unique_ptr<FakeL2Gateway> gateway_;
  std::unique_ptr<DnsmasqServer> vnicDns_;
  std::unique_ptr<DnsmasqServer> outsideDns_;
  std::unique_ptr<PipedChild> daemon_;
  TraceLines trace_{dir_.Sub("vundo-trace.jsonl")};
  RecorderFolder recorders_{dir_};
  std::unique_ptr<StagedFramework> stage_;
  std::unique_ptr<PipedChild> master_;
  std::string moduleCa_;
};

bool Demo::Network() {
  Say("1. A private network: namespaces " + rig_.name(0) + " (the agents, 203.0.113.1) and " +
      rig_.name(1) + " (the servers, 203.0.113.10), joined by a veth pair, and the cgroup " +
      rig_.cgroup());
  const bool ok = rig_.ok() && rig_.Ip(0, "addr add 203.0.113.1/24 dev va") &&
                  rig_.Ip(1, "addr add 203.0.113.10/24 dev vs") &&
                  rig_.Ip(0, "route add default via 203.0.113.10") &&
                  rig_.Ip(0, std::string("addr add ") + kVnic + "/32 dev lo") &&
                  rig_.Ip(0, std::string("addr add ") + kOutside + "/32 dev lo");
  Check(ok, "namespaces, veth pair, addresses and cgroup made");
  return ok;
}

bool Demo::Servers() {
  Say("2. The stand-ins: an HTTPS LLM (https://llm.example/v1/chat/completions) and MCP "
      "server (https://mcp.example/mcp) at 203.0.113.10:443 behind a test CA; in the agents' "
      "namespace the access-management server (it knows the agent type \"demo-agent\", id 7, "
      "and the MCP tools read_file 9 and delete_file 10), the layer-2 permission gateway "
      "(it approves tool 9 only), and two DNS servers: the VNIC server " +
      std::string(kVnic) + " (*.corp.test is 10.9.9.9) and an outside one " + kOutside +
      " (every name is 192.0.2.1)");
  WriteFileBytes(dir_.Sub("demo-ca.pem"), cert_.pem);
  rig_.RunIn(1, [&] {
    servers_ = std::make_unique<FakeHttpUpstream>(cert_.config, 443, false, Serve,
                                                  boost::asio::ip::make_address("203.0.113.10"));
  });
  rig_.RunIn(0, [&] {
    vex_ = std::make_unique<FakeVexServer>();
    gateway_ = std::make_unique<FakeL2Gateway>(
        [](const FakeL2Gateway::Request& request) -> std::optional<uint32_t> {
          return request.second == kAllowedTool ? 1 : 0;
        });
    vnicDns_ = std::make_unique<DnsmasqServer>(
        std::vector<std::string>{kVnic},
        std::vector<std::string>{"--no-resolv", "--address=/corp.test/10.9.9.9"});
    outsideDns_ = std::make_unique<DnsmasqServer>(
        std::vector<std::string>{kOutside},
        std::vector<std::string>{"--no-resolv", "--address=/#/192.0.2.1"});
  });
  const bool ok = servers_ && vex_ && gateway_ && vnicDns_ && vnicDns_->ok() && outsideDns_ &&
                  outsideDns_->ok();
  if (vex_) ScriptAccessManagement(vex_.get());
  Check(ok, "stand-ins serving");
  return ok;
}

bool Demo::Daemon() {
  Say("3. vundoDrv from the stage on the cgroup, its DNS relay in the agents' namespace");
  daemon_ = std::make_unique<PipedChild>(std::vector<std::string>{
      std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--cgroup", rig_.cgroup(), "--dns-netns",
      rig_.path(0), "--route-netns", rig_.path(0), "--trace", trace_.path(), "--trace-level",
      "4"}, SIGTERM);
  const bool ok = !daemon_->WaitForPrefix("vundoDrv: started").empty();
  Check(ok, "vundoDrv started", daemon_->Output());
  return ok;
}

bool Demo::Framework() {
  Say("4. korva_framework from a copy of the stage in the agents' namespace and the cgroup, "
      "with the shipped policy (its agent monitor libwatchkin.so, its redirect rules for ports "
      "443 and 80) plus the demo's settings: the agent rules file (\"demo-agent = "
      "demo-agent\"), the access-management server, the permission gateway, and the DNS proxy "
      "module with the tests' recorder module posting its configuration");
  stage_ = std::make_unique<StagedFramework>(dir_.Sub("stage"), true);
  // The shipped agent monitor, beside the executable, with the demo's rules
  // in the state folder.
  for (const char* file : {"libwatchkin.so", "libwatchkin.so.sig"}) {
    fs::copy_file(std::string(KORVA_STAGE_DIR) + "/" + file, stage_->Path(file));
    fs::permissions(stage_->Path(file), fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  fs::create_directories(dir_.Sub("state/watchkin"));
  WriteFileBytes(dir_.Sub("state/watchkin/agents.conf"),
                 std::string("demo-agent = ") + kAgentType + "\n");
  // The DNS proxy and the recorder posting its configuration event once
  // the cue file is there.
  StageDnsProxy(*stage_, recorders_,
                {{dir_.Sub("dns-cue"),
                  R"({"resolve_domains": ["*.corp.test"], "dns_server_ipv4": ")" +
                      std::string(kVnic) + R"(:53"})"}});
  Json::Value policy = Parse(ReadFileBytes(stage_->Path("policy.json")));
  for (Json::Value& module : policy["modules"]) {
    if (module["id"].asString() != "llmproxy") continue;
    Json::Value& settings = module["policy"];
    settings["agent_identity"] = Parse(
        R"({"backend_url": ")" + vex_->address() +
        R"(", "storage_dir": ")" + dir_.Sub("identity") + R"(", "request_timeout_seconds": 3})");
    settings["vexl2auth"] = Parse(R"({"server_ip": "127.0.0.1", "dst_port": )" +
                                          std::to_string(gateway_->port()) + "}");
  }
  stage_->Write("policy.json", policy.toStyledString());
  master_ = std::make_unique<PipedChild>(rig_.InFirst(stage_->Command({"debug"})));
  bool ok = master_->started();
  for (const char* line : {"[llmproxy] Proxy server started on port 9011",
                           "[llmproxy] AI agent identity manager started successfully",
                           "OnRun: DNS-Proxy module running"}) {
    ok = ok && master_->WaitForText(line) != "";
  }
  const std::string trust = SystemTrustAnchors::Folder();
  ok = ok && Eventually([&] { return TrustedCertificateFiles(trust).size() == 1; },
                        std::chrono::seconds(20));
  if (ok) moduleCa_ = TrustedCertificateFiles(trust)[0];
  Check(ok, "proxy on 127.0.0.1:9011, dashboard on 127.0.0.1:8081, identity layer and DNS proxy "
            "running; the module's root CA only in the demo's own trust folder: " + moduleCa_,
        ok ? "" : master_->Output());
  return ok;
}

std::string Demo::AsAgent(const std::string& command) {
  PipedChild agent(rig_.InFirst(
      {dir_.Sub("bin/demo-agent"), "-c",
       "echo ready; read -t 30 go; exec " + command + " 2>&1"}));
  if (agent.WaitForPrefix("ready").empty()) return "";
  // The monitor logs its answer before the driver has it: the agent goes
  // on once the driver's trace shows the marks stored.
  const std::string marked = master_->WaitForText(
      "[watchkin] AI agent process pid=" + std::to_string(agent.pid()) + " flags=");
  const size_t flags = marked.find("flags=");
  if (flags == std::string::npos ||
      trace_.WaitFor("ProcessTree", "Insert",
                     {{"rule.pid", std::to_string(agent.pid())},
                      {"flags", marked.substr(flags + 6, 10)}})
          .isNull()) {
    return "";
  }
  agent.WriteLine("go");
  const std::string output = agent.WaitForEnd();
  return output.substr(std::min(output.size(), output.find('\n') + 1));
}

void Demo::AgentCalls() {
  fs::create_directories(dir_.Sub("bin"));
  fs::copy_file("/bin/bash", dir_.Sub("bin/demo-agent"));
  const std::string curl = "/usr/bin/curl -sS -w '\\n' --max-time 60 --cacert " + moduleCa_ +
                           " --resolve llm.example:443:203.0.113.10"
                           " --resolve mcp.example:443:203.0.113.10"
                           " -H 'content-type: application/json' -d ";

  Say("5. The agent \"demo-agent\" (marked by the driver for the proxy) makes one OpenAI-style "
      "chat call to https://llm.example; it trusts the module's CA");
  const int before = servers_->accepted();
  const std::string answer = AsAgent(
      curl + "'{\"model\":\"demo-model\",\"messages\":[{\"role\":\"user\",\"content\":"
             "\"Hello?\"}]}' https://llm.example/v1/chat/completions");
  std::printf("       the agent got: %s", answer.c_str());
  Check(master_->WaitForText("Redirect rules sent to driver") != "", "the driver holds the rule");
  Check(Holds(answer, "Hello from the demo LLM"), "the answer came through the proxy");
  Check(servers_->accepted() == before + 1, "the LLM server saw one connection, the proxy's");
  const std::string flows = DashboardGet("/flows");
  std::printf("       GET http://127.0.0.1:8081/flows with the dashboard's token: %s", flows.c_str());
  Check(Holds(flows, "llm.example") && Holds(flows, "demo-model") && Holds(flows, "17"),
        "the dashboard shows the flow with its model and tokens");
  Check(Holds(Curl({"http://127.0.0.1:8081/flows"}), "401 Unauthorized"),
        "without the token the dashboard answers 401");

  Say("6. The agent calls the MCP tool read_file (tool 9): the gateway approves it and the "
      "proxy adds the agent's token header upstream");
  const std::string allowed = AsAgent(
      curl + "'{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":"
             "{\"name\":\"read_file\",\"arguments\":{}}}' " + kMcpUrl);
  std::printf("       the agent got: %s", allowed.c_str());
  Check(Holds(allowed, "agent token seen"), "allowed, with the agent's token upstream");

  Say("7. The agent calls the MCP tool delete_file (tool 10): refused with a JSON-RPC error");
  const std::string refused = AsAgent(
      curl + "'{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":"
             "{\"name\":\"delete_file\",\"arguments\":{}}}' " + kMcpUrl);
  std::printf("       the agent got: %s", refused.c_str());
  Check(Holds(refused, "-32001") && Holds(refused, "Insufficient permission"),
        "refused by the proxy");
  const std::string after = DashboardGet("/flows");
  Check(Holds(after, "\"status\":\"refused\"") && Holds(after, "delete_file"),
        "the dashboard shows the refused call, marked refused");

  Say("8. A program that is no agent (plain curl) calls the LLM: it goes straight, with the "
      "test CA, and adds no flow");
  const int straightBefore = servers_->accepted();
  const size_t flowsBefore = Flows().size();
  const std::string plain =
      Curl({"--cacert", dir_.Sub("demo-ca.pem"), "--resolve", "llm.example:443:203.0.113.10",
            "-d", "{}", "https://llm.example/v1/chat/completions"});
  Check(Holds(plain, "Hello from the demo LLM") && servers_->accepted() == straightBefore + 1,
        "answered by the LLM server itself");
  Check(Flows().size() == flowsBefore, "no flow for it on the dashboard");
}

void Demo::Dns() {
  Say("9. The DNS proxy: the recorder module posts the configuration event (\"*.corp.test\" "
      "through the VNIC server " + std::string(kVnic) + "); queries of the cgroup's programs to " +
      kOutside + " go through vundoDrv's redirect device to the proxy");
  const size_t mark = master_->LineCount();
  WriteFileBytes(dir_.Sub("dns-cue"), "");
  Check(master_->WaitForText("StartProxy: DNS-Proxy started with libuv event loop", mark) != "",
        "DNS proxy started from the configuration event");
  auto resolve = [&](const std::string& name) {
    std::string text = InAgents({"/usr/bin/dig", "+time=3", "+tries=1", "+short",
                                 std::string("@") + kOutside, name});
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  const std::string whitelisted = resolve("host.corp.test");
  Check(whitelisted == "10.9.9.9", "host.corp.test (whitelisted) is " + whitelisted +
                                       ", from the VNIC server");
  const std::string other = resolve("other.example");
  Check(other == "192.0.2.1", "other.example is " + other + ", from the outside server");
}

bool Demo::Run(bool interactive) {
  std::unique_ptr<SignalPipe> signals = SignalPipe::Open({SIGINT, SIGTERM});
  if (Network() && Servers() && Daemon() && Framework()) {
    AgentCalls();
    Dns();
  }
  Say(g_ok ? "Every step showed what it should." : "Some steps FAILED (see above).");
  if (interactive && master_) {
    const std::string token = DashboardToken();
    Say("The dashboard stays up: ip netns exec " + rig_.name(0) +
        " curl -s -H 'Authorization: Bearer " + token +
        "' http://127.0.0.1:8081/flows (the page: http://127.0.0.1:8081/?token=" + token +
        " in that namespace; the token is in " + dir_.Sub("state/llmproxy/dashboard.token") +
        "). Ctrl-C ends the demo and removes everything it made.");
    pollfd in{signals ? signals->fd() : -1, POLLIN, 0};
    while (signals && signals->Take() == 0) poll(&in, 1, -1);
  }
  Say("Cleaning up: framework, vundoDrv (its hooks go with it), stand-ins, namespaces, cgroup, "
      "the demo's CA and trust files");
  for (PipedChild* child : {master_.get(), daemon_.get()}) {
    if (child == nullptr) continue;
    kill(child->pid(), SIGTERM);
    child->WaitForExit();
  }
  return g_ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool interactive = !(argc > 1 && std::strcmp(argv[1], "--non-interactive") == 0);
  if (geteuid() != 0) {
    std::fprintf(stderr, "korva_chain_demo: needs root (namespaces, cgroup, eBPF)\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  bool ok;
  {
    Demo demo;
    ok = demo.Run(interactive);
  }
  Say("Done.");
  return ok ? 0 : 1;
}
