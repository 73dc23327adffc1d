// MCP tool-call permission through the proxy: curl sends tool calls to the
// proxy's connection serving on 127.0.0.1, the screening decides with
// in-process stand-ins for the gateway and the access-management service,
// and local fake upstreams (plain, and TLS with a certificate the proxy
// trusts) show what reached them.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "proxy/flow_store.h"
#include "support/AsioRun.h"
#include "support/Deflated.h"
#include "support/FakeHttpUpstream.h"
#include "support/FakeScreeningServices.h"
#include "support/JwtText.h"
#include "support/ProgramRun.h"
#include "support/ProxyHarness.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

namespace korva {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Request = FakeHttpUpstream::Request;
using Response = FakeHttpUpstream::Response;

const std::string kDenial7 =
    R"({"error":{"code":-32001,"message":"Insufficient permission"},"id":7,"jsonrpc":"2.0"})";

std::string ToolCall(const std::string& id, const std::string& tool) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" +
         tool + R"("}})";
}

Response Answer(const Request&) {
  Response response(http::status::ok, 11);
  response.set("content-type", "application/json");
  response.body() = R"({"jsonrpc":"2.0","id":7,"result":{"content":[]}})";
  response.prepare_payload();
  return response;
}

class ProxyScreeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flow_store::init(50, 65536, store_pool_.get_executor());
    screening::set_process_services_for_testing(services_);
    ModulePolicy policy;
    policy.proxy.vundo_loopback = false;
    policy.agent_identity.token_hosts = {"localhost"};
    proxy_ = std::make_unique<ProxyHarness>(WithTestClients(policy));
    std::ofstream(folder_.Sub("ca.pem")) << proxy_->ca_pem();
  }
  void TearDown() override {
    proxy_.reset();
    screening::set_process_services_for_testing(nullptr);
  }

  // curl's answer (head and body) to a POST of `body` through the proxy.
  ProgramRun Post(const std::string& body, std::vector<std::string> headers = {},
                  const std::string& version = "--http1.1",
                  const std::string& host = "127.0.0.1") {
    const std::string file = folder_.path() + "/body";
    std::ofstream(file, std::ios::binary) << body;
    std::vector<std::string> args = {"curl", "-sS", "-i", version, "-X", "POST", "-H",
                                     "Host: " + host + ":" + std::to_string(upstream_.port()), "-H",
                                     "Content-Type: application/json", "-H",
                                     "X-Tavix-Token: from-the-client"};
    for (const std::string& header : headers) {
      args.push_back("-H");
      args.push_back(header);
    }
    args.push_back("--data-binary");
    args.push_back("@" + file);
    args.push_back("http://127.0.0.1:" + std::to_string(proxy_->port()) + "/mcp");
    return RunProgram(args);
  }
  // The same POST over TLS to the TLS upstream, by `host` (localhost or
  // 127.0.0.1), through the proxy's interception.
  ProgramRun PostTls(const std::string& body, const std::string& host = "localhost") {
    const std::string file = folder_.path() + "/body";
    std::ofstream(file, std::ios::binary) << body;
    const std::string port = std::to_string(tls_upstream_.port());
    return RunProgram({"curl", "-sS", "-i", "--http1.1", "--cacert", folder_.Sub("ca.pem"),
                       "--connect-to",
                       host + ":" + port + ":127.0.0.1:" + std::to_string(proxy_->port()), "-X",
                       "POST", "-H", "Content-Type: application/json", "-H",
                       "X-Tavix-Token: from-the-client", "--data-binary", "@" + file,
                       "https://" + host + ":" + port + "/mcp"});
  }

  std::vector<Flow> StoredFlows() {
    std::shared_ptr<FlowSink> store = flow_store::get();
    return RunAsio([&] { return store->get_flows(); });
  }
  size_t Flows() { return StoredFlows().size(); }

  asio::thread_pool store_pool_{1};
  std::shared_ptr<FakeScreeningServices> services_ = std::make_shared<FakeScreeningServices>();
  TempDir folder_;
  // The TLS upstream's certificate (localhost, 127.0.0.1), which the
  // proxy's upstream clients trust.
  TestServerCert cert_{"localhost"};
  bool cert_written_ = (std::ofstream(folder_.Sub("cert.pem")) << cert_.pem).good();
  ScopedEnv trust_{"SSL_CERT_FILE", folder_.Sub("cert.pem")};
  ScopedEnv no_dir_{"SSL_CERT_DIR", folder_.path()};
  FakeHttpUpstream upstream_{Answer};
  FakeHttpUpstream tls_upstream_{Answer, cert_.config};
  std::unique_ptr<ProxyHarness> proxy_;
};

TEST_F(ProxyScreeningTest, ADeniedCallIsAnsweredByTheProxyAndNothingGoesUpstream) {
  vex::AgentIdentityInfo agent;
  agent.agent_type = "coder";
  agent.agent_type_id = 7;
  services_->agent = agent;
  services_->gateway_service->SetAnswer(FakeGateway::Answer::kDeny);

  const ProgramRun run = Post(ToolCall("7", "delete_everything"));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.rfind("HTTP/1.1 200", 0), 0u) << run.output;
  std::string head = run.output.substr(0, run.output.find("\r\n\r\n") + 2);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(head.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << head;
  EXPECT_EQ(run.output.substr(run.output.find("\r\n\r\n") + 4), kDenial7);
  EXPECT_EQ(upstream_.accepted(), 0);
  // The refusal is a flow: marked refused, with the call and its JSON-RPC error.
  const std::vector<Flow> flows = StoredFlows();
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].status, "refused");
  EXPECT_EQ(flows[0].response_status, 200);
  EXPECT_EQ(flows[0].raw_response, kDenial7);
  EXPECT_NE(flows[0].raw_request.find("delete_everything"), std::string::npos);
  ASSERT_EQ(services_->gateway_service->requests().size(), 1u);
  EXPECT_EQ(services_->gateway_service->requests()[0].agent_type_id, 7);
}

// A refused call's flow names its client as a passed one does: the same
// user agent, whatever refused it (the gateway over HTTP/1.1 or HTTP/2, a
// body that cannot be read).
TEST_F(ProxyScreeningTest, ARefusedCallsFlowCarriesItsAgentAsAPassedOneDoes) {
  vex::AgentIdentityInfo agent;
  agent.agent_type = "coder";
  agent.agent_type_id = 7;
  services_->agent = agent;
  const std::string client = "User-Agent: coder-agent/2.1";
  ASSERT_EQ(Post(ToolCall("7", "read"), {client}).exit_code, 0);
  services_->gateway_service->SetAnswer(FakeGateway::Answer::kDeny);
  ASSERT_EQ(Post(ToolCall("7", "delete_everything"), {client}).exit_code, 0);
  ASSERT_EQ(Post(ToolCall("7", "delete_everything"), {client}, "--http2-prior-knowledge").exit_code,
            0);
  ASSERT_EQ(Post("not gzip at all", {client, "Content-Encoding: gzip"}).exit_code, 0);

  const std::vector<Flow> flows = StoredFlows();
  ASSERT_EQ(flows.size(), 4u);
  size_t refused = 0;
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.flow_id + " " + flow.status + " " + flow.raw_request);
    refused += flow.status == "refused";
    EXPECT_EQ(flow.user_agent, "coder-agent/2.1");
    ASSERT_EQ(flow.request_headers.count("user-agent"), 1u);
    EXPECT_EQ(flow.request_headers.at("user-agent"), "coder-agent/2.1");
    EXPECT_EQ(flow.host, "127.0.0.1:" + std::to_string(upstream_.port()));
  }
  EXPECT_EQ(refused, 3u);
  EXPECT_EQ(upstream_.accepted(), 1);
}

TEST_F(ProxyScreeningTest, OnlyAPermittedCallOfAnAgentWithATokenCarriesIt) {
  const std::string jwt = JwtText(JwtPayload("7"));
  vex::AgentIdentityInfo agent;
  agent.agent_type = "coder";
  agent.agent_type_id = 7;
  agent.jwt_token = jwt;
  services_->agent = agent;
  ASSERT_EQ(PostTls(ToolCall("7", "read")).exit_code, 0);
  // Not a tool call: the client's token is dropped all the same.
  ASSERT_EQ(PostTls(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").exit_code, 0);
  agent.jwt_token.reset();
  services_->agent = agent;
  ASSERT_EQ(PostTls(ToolCall("8", "read")).exit_code, 0);

  const std::vector<std::string> heads = tls_upstream_.heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_NE(heads[0].find("X-Tavix-Token: " + jwt + "\r\n"), std::string::npos) << heads[0];
  for (const std::string& head : heads) {
    EXPECT_EQ(head.find("from-the-client"), std::string::npos) << head;
  }
  EXPECT_EQ(heads[1].find("X-Tavix-Token"), std::string::npos) << heads[1];
  EXPECT_EQ(heads[2].find("X-Tavix-Token"), std::string::npos) << heads[2];
  EXPECT_EQ(Flows(), 3u);
}

// The agent's token is its user's credential: a permitted call over plain
// HTTP, even to a listed server, or over TLS to a server neither the
// access-management server maps nor the policy lists, goes on without it.
TEST_F(ProxyScreeningTest, TheTokenNeverGoesOverPlainHttpNorToAnUnlistedServer) {
  const std::string jwt = JwtText(JwtPayload("7"));
  vex::AgentIdentityInfo agent;
  agent.agent_type = "coder";
  agent.agent_type_id = 7;
  agent.jwt_token = jwt;
  services_->agent = agent;
  const ProgramRun plain = Post(ToolCall("7", "read"), {}, "--http1.1", "localhost");
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_EQ(plain.output.rfind("HTTP/1.1 200", 0), 0u) << plain.output;
  const ProgramRun unlisted = PostTls(ToolCall("7", "read"), "127.0.0.1");
  ASSERT_EQ(unlisted.exit_code, 0) << unlisted.output;
  EXPECT_EQ(unlisted.output.rfind("HTTP/1.1 200", 0), 0u) << unlisted.output;

  ASSERT_EQ(upstream_.heads().size(), 1u);
  EXPECT_EQ(upstream_.heads()[0].find("X-Tavix-Token"), std::string::npos);
  ASSERT_EQ(tls_upstream_.heads().size(), 1u);
  EXPECT_EQ(tls_upstream_.heads()[0].find("X-Tavix-Token"), std::string::npos);
  // Both calls were permitted and audited as such.
  const auto audits = services_->access_service->tool_audits();
  ASSERT_EQ(audits.size(), 2u);
  EXPECT_TRUE(audits[0].permitted && audits[1].permitted);
}

TEST_F(ProxyScreeningTest, EncodedRepeatedAndBatchedCallsAreChecked) {
  vex::AgentIdentityInfo agent;
  agent.agent_type = "coder";
  agent.agent_type_id = 7;
  services_->agent = agent;
  services_->gateway_service->SetAnswer(FakeGateway::Answer::kDeny);

  const ProgramRun gzip = Post(Deflated(ToolCall("7", "read")), {"Content-Encoding: gzip"});
  EXPECT_EQ(gzip.output.substr(gzip.output.find("\r\n\r\n") + 4), kDenial7);
  const ProgramRun zlib =
      Post(Deflated(ToolCall("7", "read"), MAX_WBITS), {"Content-Encoding: deflate"});
  EXPECT_EQ(zlib.output.substr(zlib.output.find("\r\n\r\n") + 4), kDenial7);
  const ProgramRun repeated = Post(
      R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"name":"read"},"method":"tools/call"})");
  EXPECT_EQ(repeated.output.substr(repeated.output.find("\r\n\r\n") + 4), kDenial7);
  const ProgramRun batch =
      Post("[" + ToolCall("7", "read") + R"(,{"jsonrpc":"2.0","id":2,"method":"tools/list"}])");
  EXPECT_EQ(batch.output.substr(batch.output.find("\r\n\r\n") + 4),
            "[" + kDenial7 +
                R"(,{"error":{"code":-32001,"message":"Insufficient permission"},"id":2,"jsonrpc":"2.0"}])");
  EXPECT_EQ(services_->gateway_service->requests().size(), 4u);
  EXPECT_EQ(upstream_.accepted(), 0);
}

TEST_F(ProxyScreeningTest, ACallTooLargeToHoldIsRefusedWith413AndNeverForwarded) {
  ModulePolicy policy;
  policy.proxy.vundo_loopback = false;
  policy.proxy.max_decoded_body = 64 * 1024;
  proxy_ = std::make_unique<ProxyHarness>(WithTestClients(policy));
  vex::AgentIdentityInfo agent;
  agent.agent_type = "coder";
  agent.agent_type_id = 7;
  services_->agent = agent;

  const std::string padding(512 * 1024, 'x');
  const std::pair<std::string, std::string> versions[] = {
      {"--http1.1", "HTTP/1.1 413"}, {"--http2-prior-knowledge", "HTTP/2 413"}};
  for (const auto& [version, status] : versions) {
    const ProgramRun run = Post(
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"read","pad":")" +
            padding + R"("}})",
        {}, version);
    ASSERT_EQ(run.exit_code, 0) << version << run.output.substr(0, 300);
    EXPECT_EQ(run.output.rfind(status, 0), 0u) << run.output.substr(0, 300);
  }
  EXPECT_EQ(upstream_.accepted(), 0);
  EXPECT_TRUE(services_->gateway_service->requests().empty());
}

// node's HTTP/2 client names the default port in `:authority`; the call is
// matched with its server's tool mapping all the same.
TEST_F(ProxyScreeningTest, AnHttp2CallWithTheDefaultPortInItsAuthorityMatchesItsToolMapping) {
  vex::AgentIdentityInfo agent;
  agent.agent_type = "coder";
  agent.agent_type_id = 7;
  services_->agent = agent;
  services_->access_service->SetToolId("https://mcp.example/mcp", "read", 5);
  services_->gateway_service->SetAnswer(FakeGateway::Answer::kDeny);
  const std::string ca = folder_.path() + "/proxy-ca.pem";
  std::ofstream(ca) << proxy_->ca_pem();
  const std::string file = folder_.path() + "/body";
  std::ofstream(file, std::ios::binary) << ToolCall("7", "read");

  const ProgramRun run = RunProgram(
      {"curl", "-sS", "-i", "--http2", "--cacert", ca, "--connect-to",
       "mcp.example:443:127.0.0.1:" + std::to_string(proxy_->port()), "-H",
       "Host: mcp.example:443", "-H", "Content-Type: application/json", "--data-binary",
       "@" + file, "https://mcp.example/mcp"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.rfind("HTTP/2 200", 0), 0u) << run.output;
  EXPECT_EQ(run.output.substr(run.output.find("\r\n\r\n") + 4), kDenial7);
  ASSERT_EQ(services_->gateway_service->requests().size(), 1u);
  EXPECT_EQ(services_->gateway_service->requests()[0].tool_id, 5);
  EXPECT_EQ(services_->access_service->queries(),
            std::vector<std::string>{"https://mcp.example/mcp read"});
}

}  // namespace
}  // namespace korva
