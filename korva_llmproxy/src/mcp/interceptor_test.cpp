#include "mcp/interceptor.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "mcp/parser.h"
#include "mcp/tool_call_http.h"
#include "support/AsioRun.h"
#include "support/Deflated.h"
#include "support/FakeScreeningServices.h"
#include "support/JwtText.h"
#include "support/ModuleLog.h"

namespace korva {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using json = nlohmann::json;

constexpr int32_t kInfo = 1;
constexpr int32_t kWarn = 2;
constexpr int32_t kError = 3;

const asio::ip::tcp::endpoint kPeer(asio::ip::make_address("127.0.0.1"), 40000);

// The inner hook: records that it was reached and with which request.
class RecordingInterceptor final : public Interceptor {
 public:
  struct Seen {
    int calls = 0;
    std::optional<std::string> token;
  };
  explicit RecordingInterceptor(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

  asio::awaitable<std::optional<HttpResponse>> intercept_request(
      UpstreamRequest& request, const std::string&,
      std::optional<asio::ip::tcp::endpoint>) override {
    ++seen_->calls;
    const auto token = request.message.find("X-Tavix-Token");
    if (token != request.message.end()) seen_->token = std::string(token->value());
    co_return std::nullopt;
  }
  std::optional<HttpResponse> on_response(const HttpResponse&) override { return std::nullopt; }
  std::unique_ptr<Interceptor> box_clone() const override {
    return std::make_unique<RecordingInterceptor>(seen_);
  }
  asio::awaitable<void> inspect_response_body(unsigned, const http::fields&, const std::string&,
                                              Flow&) override {
    co_return;
  }

 private:
  std::shared_ptr<Seen> seen_;
};

UpstreamRequest RequestTo(const std::string& url) {
  UpstreamRequest request;
  request.url = *TargetUrl::parse(url);
  request.message = HttpRequest(http::verb::post, request.url.path_and_query, 11);
  return request;
}

std::string ToolCall(const std::string& id_member, const std::string& params) {
  return R"({"jsonrpc":"2.0",)" + id_member + R"("method":"tools/call","params":)" + params + "}";
}

vex::AgentIdentityInfo Agent(std::optional<uint16_t> type_id, std::optional<std::string> jwt) {
  vex::AgentIdentityInfo agent;
  agent.agent_type = "coder";
  agent.device_id = "dev-1";
  agent.jwt_token = std::move(jwt);
  agent.agent_type_id = type_id;
  return agent;
}

class McpInterceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleLog().Clear();
    services_->agent = Agent(7, std::nullopt);
    services_->access_service->SetToolId("http://mcp.test/mcp", "read", 12);
    services_->access_service->SetToolId("https://mcp.test/mcp", "read", 12);
  }
  void TearDown() override { blocking_.join(); }

  McpInterceptor Make() {
    screening::Screening screening{services_, blocking_.get_executor(),
                                      std::chrono::milliseconds(deadline_ms_)};
    return McpInterceptor(std::make_unique<RecordingInterceptor>(seen_), screening,
                          max_decoded_body_, token_hosts_);
  }

  struct Outcome {
    std::optional<HttpResponse> answer;
    UpstreamRequest sent;
  };
  Outcome Intercept(const std::string& body, std::optional<asio::ip::tcp::endpoint> peer = kPeer,
                    std::function<void(UpstreamRequest&)> adjust = {}) {
    McpInterceptor interceptor = Make();
    Outcome outcome{std::nullopt, RequestTo(url_)};
    outcome.sent.message.set("X-Tavix-Token", "from-the-client");
    if (adjust) adjust(outcome.sent);
    outcome.answer = RunAsio([&] { return interceptor.intercept_request(outcome.sent, body, peer); });
    return outcome;
  }

  bool Check(const UpstreamRequest& request, const std::string& body,
             const vex::AgentIdentityInfo& agent) {
    McpInterceptor interceptor = Make();
    const McpMessage call = *McpParser::parse(body);
    return RunAsio([&] { return interceptor.check_tool_call(request, call, agent); });
  }
  // The lines of the screening (not of the fakes).
  std::vector<FakeModuleHost::Line> Lines() const {
    std::vector<FakeModuleHost::Line> lines;
    for (const auto& line : ModuleLog().Lines()) {
      if (line.text.rfind("[mcp_interceptor]", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  std::shared_ptr<FakeScreeningServices> services_ = std::make_shared<FakeScreeningServices>();
  std::shared_ptr<RecordingInterceptor::Seen> seen_ =
      std::make_shared<RecordingInterceptor::Seen>();
  asio::thread_pool blocking_{1};
  int deadline_ms_ = 5000;
  size_t max_decoded_body_ = 1 << 20;
  std::string url_ = "http://mcp.test:8080/mcp?session=1";
  std::vector<std::string> token_hosts_;
};

const std::string kReadCall = ToolCall(R"("id":7,)", R"({"name":"read"})");

TEST_F(McpInterceptorTest, CheckToolCallRulesInOrderWithTheirLinesAndLevels) {
  struct Case {
    std::string name;
    std::function<void(FakeScreeningServices&)> setup;
    std::string body;
    std::optional<uint16_t> agent_type_id;
    std::string url;
    bool permitted;
    std::vector<FakeModuleHost::Line> lines;
    std::vector<FakeGateway::Request> gateway;
  };
  const std::string check = "[mcp_interceptor] vexl2auth check: agent_type_id=7 ";
  const std::vector<Case> cases = {
      {"1 is_l2auth off", [](auto& s) { s.l2auth = false; }, kReadCall, 7, "http://mcp.test/mcp",
       true,
       {{kInfo,
         "[mcp_interceptor] is_l2auth disabled by VEX NAC auth, skipping vexl2auth permission "
         "check"}},
       {}},
      {"2 binding not initialised", [](auto& s) { s.gateway_up = false; }, kReadCall,
       std::nullopt, "http://mcp.test/mcp", true, {}, {}},
      {"3 no agent type id", [](auto&) {}, kReadCall, std::nullopt, "http://mcp.test/mcp", false,
       {{kWarn,
         "[mcp_interceptor] No agent type id available for vexl2auth check, denying MCP tool "
         "call"}},
       {}},
      {"4 params without name", [](auto&) {}, ToolCall("", R"({"tool":"read"})"), 7,
       "http://mcp.test/mcp", false,
       {{kWarn, "[mcp_interceptor] Failed to derive MCP tool name, denying MCP tool call"}}, {}},
      {"4 name a number", [](auto&) {}, ToolCall("", R"({"name":5})"), 7, "http://mcp.test/mcp",
       false, {{kWarn, "[mcp_interceptor] Failed to derive MCP tool name, denying MCP tool call"}},
       {}},
      {"4 params an array", [](auto&) {}, ToolCall("", R"(["read"])"), 7, "http://mcp.test/mcp",
       false, {{kWarn, "[mcp_interceptor] Failed to derive MCP tool name, denying MCP tool call"}},
       {}},
      {"5 no server URL", [](auto&) {}, kReadCall, 7, "", false,
       {{kWarn, "[mcp_interceptor] Failed to derive MCP server URL, denying MCP tool call"}}, {}},
      {"6 no vex service", [](auto& s) { s.access_up = false; }, kReadCall, 7,
       "http://mcp.test/mcp", false,
       {{kWarn, "[mcp_interceptor] VEX service not available, denying MCP tool call"}}, {}},
      {"9 approved", [](auto&) {}, kReadCall, 7, "http://mcp.test/mcp", true,
       {{kInfo, check + "server=http://mcp.test/mcp tool=read tool_id=12"},
        {kInfo, "[mcp_interceptor] vexl2auth approved MCP tool call"}},
       {{7, 12}}},
      {"9 denied", [](auto& s) { s.gateway_service->SetAnswer(FakeGateway::Answer::kDeny); },
       kReadCall, 7, "http://mcp.test/mcp", false,
       {{kInfo, check + "server=http://mcp.test/mcp tool=read tool_id=12"},
        {kWarn, "[mcp_interceptor] vexl2auth did not approve MCP tool call"}},
       {{7, 12}}},
      {"9 worker job failed",
       [](auto& s) { s.gateway_service->SetAnswer(FakeGateway::Answer::kThrow); }, kReadCall,
       7, "http://mcp.test/mcp", false,
       {{kInfo, check + "server=http://mcp.test/mcp tool=read tool_id=12"},
        {kError, "[mcp_interceptor] vexl2auth permission check task failed: gateway exploded"}},
       {{7, 12}}},
      {"7 unknown tool sends 0", [](auto&) {}, ToolCall("", R"({"name":"write"})"), 7,
       "http://mcp.test/mcp", true,
       {{kInfo, check + "server=http://mcp.test/mcp tool=write tool_id=0"},
        {kInfo, "[mcp_interceptor] vexl2auth approved MCP tool call"}},
       {{7, 0}}},
      {"9 a tool name that would break the line", [](auto&) {},
       ToolCall("", R"({"name":"read\r\n[mcp_interceptor] vexl2auth approved MCP tool call"})"), 7,
       "http://mcp.test/mcp", true,
       {{kInfo, check + "server=http://mcp.test/mcp tool=read\\x0d\\x0a[mcp_interceptor] "
                        "vexl2auth approved MCP tool call tool_id=0"},
        {kInfo, "[mcp_interceptor] vexl2auth approved MCP tool call"}},
       {{7, 0}}},
      {"7 id 70000 sends 0",
       [](auto& s) { s.access_service->SetToolId("https://big.test/", "read", 70000); },
       kReadCall, 7, "https://big.test:9443/?q=1", true,
       {{kInfo, check + "server=https://big.test/ tool=read tool_id=0"},
        {kInfo, "[mcp_interceptor] vexl2auth approved MCP tool call"}},
       {{7, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_ = std::make_shared<FakeScreeningServices>();
    services_->access_service->SetToolId("http://mcp.test/mcp", "read", 12);
    c.setup(*services_);
    ModuleLog().Clear();
    UpstreamRequest request = RequestTo("http://mcp.test/mcp");
    if (!c.url.empty()) request = RequestTo(c.url);
    else request.url.host.clear();
    EXPECT_EQ(Check(request, c.body, Agent(c.agent_type_id, std::nullopt)), c.permitted);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(services_->gateway_service->requests(), c.gateway);
  }
}

TEST_F(McpInterceptorTest, AuditToolCallStepsAndTheRecordSent) {
  struct Case {
    std::string name;
    std::function<void(FakeScreeningServices&)> setup;
    vex::AgentIdentityInfo agent;
    std::string body;
    std::string url;
    bool permitted;
    std::vector<FakeModuleHost::Line> lines;
    size_t audits;
  };
  vex::AgentIdentityInfo nobody;
  const std::vector<Case> cases = {
      {"no vex service", [](auto& s) { s.access_up = false; }, Agent(7, {}), kReadCall,
       "http://mcp.test/mcp", true,
       {{kWarn, "[mcp_interceptor] VEX service not available, skipping VEX integration"}}, 0},
      {"no agent key", [](auto&) {}, nobody, kReadCall, "http://mcp.test/mcp", false,
       {{kWarn,
         "[mcp_interceptor] Failed to derive AI agent key from identity context, skipping VEX "
         "integration"}},
       0},
      {"no server URL", [](auto&) {}, Agent(7, {}), kReadCall, "", true,
       {{kWarn,
         "[mcp_interceptor] Failed to derive MCP server URL from request, skipping VEX "
         "integration"}},
       0},
      {"no tool name", [](auto&) {}, Agent(7, {}), ToolCall("", "{}"), "http://mcp.test/mcp",
       true,
       {{kWarn, "[mcp_interceptor] Failed to derive MCP tool name, skipping VEX integration"}},
       0},
      {"permitted", [](auto&) {}, Agent(7, {}), kReadCall, "http://mcp.test/mcp", true,
       {{kInfo,
         "[mcp_interceptor] MCP tool call: server=http://mcp.test/mcp tool=read mcp_tool_id=Some(12) "
         "permitted=true"}},
       1},
      {"refused, unknown tool", [](auto&) {}, Agent(7, {}), ToolCall("", R"({"name":"x"})"),
       "http://mcp.test/mcp", false,
       {{kInfo,
         "[mcp_interceptor] MCP tool call: server=http://mcp.test/mcp tool=x mcp_tool_id=None "
         "permitted=false"}},
       1},
      {"id 70000 shown whole",
       [](auto& s) { s.access_service->SetToolId("http://mcp.test/mcp", "read", 70000); },
       Agent(7, {}), kReadCall, "http://mcp.test/mcp", true,
       {{kInfo,
         "[mcp_interceptor] MCP tool call: server=http://mcp.test/mcp tool=read "
         "mcp_tool_id=Some(70000) permitted=true"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_ = std::make_shared<FakeScreeningServices>();
    services_->access_service->SetToolId("http://mcp.test/mcp", "read", 12);
    c.setup(*services_);
    ModuleLog().Clear();
    UpstreamRequest request = RequestTo("http://mcp.test/mcp");
    if (c.url.empty()) request.url.host.clear();
    McpInterceptor interceptor = Make();
    const McpMessage call = *McpParser::parse(c.body);
    RunAsio([&]() -> asio::awaitable<bool> {
      co_await interceptor.audit_tool_call(request, call, c.agent, c.permitted);
      co_return true;
    });
    EXPECT_EQ(Lines(), c.lines);
    const auto audits = services_->access_service->tool_audits();
    ASSERT_EQ(audits.size(), c.audits);
    if (c.audits == 1) {
      EXPECT_EQ(audits[0].key, (vex::AgentKey{"dev-1", "coder"}));
      EXPECT_EQ(audits[0].server_url, "http://mcp.test/mcp");
      EXPECT_EQ(audits[0].permitted, c.permitted);
    }
  }
}

TEST_F(McpInterceptorTest, WhatIsNotAToolCallPassesUncheckedWithoutTheClientsToken) {
  for (const std::string& body :
       {std::string(), std::string("not json"), std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
        std::string(R"({"jsonrpc":"1.0","id":1,"method":"tools/call","params":{"name":"read"}})"),
        std::string(R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])"),
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","method":5})")}) {
    SCOPED_TRACE(body);
    seen_->calls = 0;
    Outcome outcome = Intercept(body);
    EXPECT_FALSE(outcome.answer);
    EXPECT_EQ(seen_->calls, 1);
    EXPECT_EQ(outcome.sent.message.count("X-Tavix-Token"), 0u);
  }
  EXPECT_TRUE(services_->gateway_service->requests().empty());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(McpInterceptorTest, ADeniedCallIsAnsweredWithItsIdAndNeverReachesTheInnerHook) {
  services_->gateway_service->SetAnswer(FakeGateway::Answer::kDeny);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("id":7,)", R"({"error":{"code":-32001,"message":"Insufficient permission"},"id":7,"jsonrpc":"2.0"})"},
      {R"("id":"abc",)", R"({"error":{"code":-32001,"message":"Insufficient permission"},"id":"abc","jsonrpc":"2.0"})"},
      {"", R"({"error":{"code":-32001,"message":"Insufficient permission"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(expected);
    ModuleLog().Clear();
    Outcome outcome = Intercept(ToolCall(id, R"({"name":"read"})"));
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.answer->result_int(), 200u);
    EXPECT_EQ(outcome.answer->at(http::field::content_type), "application/json");
    EXPECT_EQ(outcome.answer->body(), expected);
    EXPECT_EQ(seen_->calls, 0);
    EXPECT_EQ(ModuleLog().Count("[mcp_interceptor] vexl2auth denied MCP tool call, returning "
                                "Insufficient permission error"),
              1u);
  }
  const auto audits = services_->access_service->tool_audits();
  ASSERT_EQ(audits.size(), 3u);
  EXPECT_FALSE(audits[0].permitted);
}

TEST_F(McpInterceptorTest, APermittedCallCarriesTheAgentsTokenAndOnlyThat) {
  struct Case {
    std::string name;
    std::optional<std::string> jwt;
    std::optional<std::string> forwarded;
    std::string line;
  };
  const std::string jwt = JwtText(JwtPayload("7"));
  const std::vector<Case> cases = {
      {"with JWT", jwt, jwt, "[mcp_interceptor] Injecting X-Tavix-Token with JWT for AI agent"},
      {"without JWT", std::nullopt, std::nullopt,
       "[mcp_interceptor] Agent has no verified identity JWT, skipping X-Tavix-Token injection"},
      {"empty JWT", "", std::nullopt,
       "[mcp_interceptor] Agent has no verified identity JWT, skipping X-Tavix-Token injection"},
      {"JWT not a header value", "a.b\r\nX-Other: 1", std::nullopt,
       "[mcp_interceptor] Agent identity JWT is not a valid header value, skipping "
       "X-Tavix-Token injection"},
  };
  // Over TLS to a server whose tools the access-management server maps.
  url_ = "https://mcp.test:8443/mcp?session=1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_->agent = Agent(7, c.jwt);
    *seen_ = {};
    ModuleLog().Clear();
    Outcome outcome = Intercept(kReadCall);
    EXPECT_FALSE(outcome.answer);
    EXPECT_EQ(seen_->calls, 1);
    EXPECT_EQ(seen_->token, c.forwarded);
    EXPECT_EQ(ModuleLog().Count(c.line), 1u);
  }
  // With is_l2auth off no tool is mapped: the call is still sent and
  // audited as permitted, with the token only to a listed server.
  services_->l2auth = false;
  services_->agent = Agent(7, jwt);
  *seen_ = {};
  Intercept(kReadCall);
  EXPECT_EQ(seen_->token, std::nullopt);
  EXPECT_TRUE(services_->access_service->tool_audits().back().permitted);
  token_hosts_ = {"MCP.test"};
  *seen_ = {};
  Intercept(kReadCall);
  EXPECT_EQ(seen_->token, jwt);
}

// The token is the user's credential: never over plain HTTP, never to a
// server neither the access-management server nor the policy names. The
// call itself goes on (it was permitted) and is audited.
TEST_F(McpInterceptorTest, TheTokenGoesOnlyOverTlsToKnownServers) {
  const std::string jwt = JwtText(JwtPayload("7"));
  services_->agent = Agent(7, jwt);
  services_->access_service->SetToolId("https://unmapped.test/mcp", "other", 20);
  struct Case {
    std::string url;
    std::vector<std::string> listed;
    bool sent;
    std::string line;
  };
  const std::string refused = ", refusing X-Tavix-Token injection";
  const std::vector<Case> cases = {
      {"http://mcp.test:8080/mcp", {}, false,
       "[mcp_interceptor] MCP server mcp.test is not reached over TLS" + refused},
      {"http://mcp.test:8080/mcp", {"mcp.test"}, false,
       "[mcp_interceptor] MCP server mcp.test is not reached over TLS" + refused},
      {"https://unmapped.test/mcp", {}, false,
       "[mcp_interceptor] MCP server unmapped.test is neither mapped by the access-management "
       "server nor listed in token_hosts" + refused},
      {"https://unmapped.test/mcp", {"unmapped.test"}, true,
       "[mcp_interceptor] Injecting X-Tavix-Token with JWT for AI agent"},
      {"https://mcp.test/mcp", {}, true,
       "[mcp_interceptor] Injecting X-Tavix-Token with JWT for AI agent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    url_ = c.url;
    token_hosts_ = c.listed;
    *seen_ = {};
    ModuleLog().Clear();
    const size_t audits = services_->access_service->tool_audits().size();
    Outcome outcome = Intercept(kReadCall);
    EXPECT_FALSE(outcome.answer);
    EXPECT_EQ(seen_->calls, 1);
    EXPECT_EQ(seen_->token, c.sent ? std::optional(jwt) : std::nullopt);
    EXPECT_EQ(ModuleLog().Count(c.line), 1u);
    EXPECT_EQ(services_->access_service->tool_audits().size(), audits + 1);
  }
}

TEST_F(McpInterceptorTest, AClientWithoutAddressOrAgentIsRefusedAndItsAuditSkipped) {
  for (std::optional<asio::ip::tcp::endpoint> peer : {std::optional(kPeer), std::optional<asio::ip::tcp::endpoint>()}) {
    services_->agent = std::nullopt;
    ModuleLog().Clear();
    Outcome outcome = Intercept(kReadCall, peer);
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ(ModuleLog().Count("[mcp_interceptor] Failed to derive AI agent key from identity "
                                "context, skipping VEX integration"),
              1u);
  }
  EXPECT_TRUE(services_->access_service->tool_audits().empty());
}

TEST_F(McpInterceptorTest, EncodedRepeatedAndBatchedCallsAreAllChecked) {
  services_->gateway_service->SetAnswer(FakeGateway::Answer::kDeny);
  // gzip: judged as decoded, the body itself is left as sent.
  Outcome gzip = Intercept(Deflated(kReadCall), kPeer, [](UpstreamRequest& request) {
    request.message.set(http::field::content_encoding, "gzip");
  });
  ASSERT_TRUE(gzip.answer);
  EXPECT_EQ(json::parse(gzip.answer->body())["id"], 7);
  // deflate in its zlib-wrapped form, as HTTP defines it.
  Outcome zlib = Intercept(Deflated(kReadCall, MAX_WBITS), kPeer, [](UpstreamRequest& request) {
    request.message.set(http::field::content_encoding, "deflate");
  });
  ASSERT_TRUE(zlib.answer);
  EXPECT_EQ(json::parse(zlib.answer->body())["id"], 7);
  // A repeated member: the last one counts, as the server reads it.
  Outcome repeated = Intercept(
      R"({"jsonrpc":"2.0","id":8,"method":"tools/list","method":"tools/call","params":{"name":"read"}})");
  ASSERT_TRUE(repeated.answer);
  EXPECT_EQ(json::parse(repeated.answer->body())["id"], 8);
  EXPECT_EQ(seen_->calls, 0);
  EXPECT_EQ(services_->gateway_service->requests().size(), 3u);

  // A batch: every tool call checked; one refusal answers every element with an id.
  services_->gateway_service->SetDecision(
      [](const FakeGateway::Request& request) { return request.tool_id == 12; });
  services_->access_service->SetToolId("http://mcp.test/mcp", "write", 13);
  const std::string batch =
      "[" + kReadCall + "," + ToolCall(R"("id":"w",)", R"({"name":"write"})") +
      R"(,{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","id":3,"method":"tools/list"}])";
  ModuleLog().Clear();
  Outcome refused = Intercept(batch);
  ASSERT_TRUE(refused.answer);
  EXPECT_EQ(refused.answer->result_int(), 200u);
  const std::string denial = R"({"error":{"code":-32001,"message":"Insufficient permission"},"id":)";
  EXPECT_EQ(refused.answer->body(),
            "[" + denial + R"(7,"jsonrpc":"2.0"},)" + denial + R"("w","jsonrpc":"2.0"},)" + denial +
                R"(3,"jsonrpc":"2.0"}])");
  EXPECT_EQ(seen_->calls, 0);
  EXPECT_EQ(ModuleLog().CountContaining("[mcp_interceptor] MCP tool call:"), 2u);
  const auto audits = services_->access_service->tool_audits();
  ASSERT_GE(audits.size(), 2u);
  EXPECT_FALSE(audits[audits.size() - 1].permitted);
  EXPECT_FALSE(audits[audits.size() - 2].permitted);

  // A batch of permitted calls goes on, with the token.
  services_->agent = Agent(7, "tok");
  url_ = "https://mcp.test/mcp";
  services_->access_service->SetToolId("https://mcp.test/mcp", "write", 13);
  Outcome permitted = Intercept("[" + kReadCall + "," + kReadCall + "]");
  EXPECT_FALSE(permitted.answer);
  EXPECT_EQ(seen_->calls, 1);
  EXPECT_EQ(seen_->token, "tok");
}

TEST_F(McpInterceptorTest, ACodingInARepeatedContentEncodingFieldIsUndoneToo) {
  services_->gateway_service->SetAnswer(FakeGateway::Answer::kDeny);
  Outcome outcome = Intercept(Deflated(kReadCall), kPeer, [](UpstreamRequest& request) {
    request.message.insert(http::field::content_encoding, "identity");
    request.message.insert(http::field::content_encoding, "gzip");
  });
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(json::parse(outcome.answer->body())["id"], 7);
  EXPECT_EQ(seen_->calls, 0);
}

TEST_F(McpInterceptorTest, ACallBehindAnEmptyFirstGzipMemberIsCheckedAndRefused) {
  services_->gateway_service->SetAnswer(FakeGateway::Answer::kDeny);
  const std::string body = Deflated("") + Deflated(kReadCall);
  Outcome outcome = Intercept(body, kPeer, [](UpstreamRequest& request) {
    request.message.set(http::field::content_encoding, "gzip");
  });
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(json::parse(outcome.answer->body())["id"], 7);
  EXPECT_EQ(seen_->calls, 0);
  EXPECT_EQ(services_->gateway_service->requests().size(), 1u);
  const auto audits = services_->access_service->tool_audits();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_FALSE(audits[0].permitted);
}

TEST_F(McpInterceptorTest, ABodyThatCannotBeReadWholeIsRefusedWhenItMayHoldJsonRpc) {
  max_decoded_body_ = 4096;
  const std::string json_call = ToolCall(R"("id":7,)", R"({"name":"read","arguments":{"pad":")" +
                                                           std::string(5000, 'x') + R"("}})");
  const std::string denial7 =
      R"({"error":{"code":-32001,"message":"Insufficient permission"},"id":7,"jsonrpc":"2.0"})";
  struct Case {
    std::string name;
    std::string body;
    std::string coding;
    std::optional<std::string> content_type;
    http::verb method;
    bool l2auth;
    // 0: forwarded to the inner hook.
    unsigned status;
    std::string answer;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"unknown coding, no content type", Deflated(kReadCall) + "zstd?", "zstd", std::nullopt,
       http::verb::post, true, 415, "Request body coding cannot be read", "unknown content coding"},
      {"unknown coding under gzip, JSON", Deflated(Deflated(kReadCall)), "zstd, gzip",
       "application/json", http::verb::post, true, 415, "Request body coding cannot be read",
       "unknown content coding"},
      {"decoded over the limit", Deflated(json_call), "gzip", "application/json; charset=utf-8",
       http::verb::post, true, 413, "Request body too large to inspect",
       "decoded size over the limit"},
      {"broken gzip, unknown type", "not gzip at all", "gzip", "application/x-custom",
       http::verb::post, true, 415, "Request body coding cannot be read",
       "content coding cannot be read"},
      {"an id readable: the JSON-RPC denial", kReadCall, "zstd", "application/vnd.api+json",
       http::verb::post, true, 200, denial7, "unknown content coding"},
      {"an image", Deflated(kReadCall), "zstd", "image/png", http::verb::post, true, 0, "", ""},
      {"a form", Deflated(kReadCall), "zstd", "application/x-www-form-urlencoded",
       http::verb::post, true, 0, "", ""},
      {"not a POST", Deflated(kReadCall), "zstd", "application/json", http::verb::put, true, 0,
       "", ""},
      {"check off", Deflated(kReadCall), "zstd", "application/json", http::verb::post, false, 0,
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_ = std::make_shared<FakeScreeningServices>();
    services_->agent = Agent(7, "tok");
    services_->l2auth = c.l2auth;
    *seen_ = {};
    ModuleLog().Clear();
    Outcome outcome = Intercept(c.body, kPeer, [&](UpstreamRequest& request) {
      request.message.method(c.method);
      request.message.set(http::field::content_encoding, c.coding);
      if (c.content_type) request.message.set(http::field::content_type, *c.content_type);
    });
    const auto audits = services_->access_service->tool_audits();
    if (c.status == 0) {
      EXPECT_FALSE(outcome.answer);
      EXPECT_EQ(seen_->calls, 1);
      EXPECT_EQ(seen_->token, std::nullopt);
      EXPECT_TRUE(audits.empty());
      continue;
    }
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.answer->result_int(), c.status);
    EXPECT_EQ(outcome.answer->body(), c.answer);
    EXPECT_EQ(seen_->calls, 0);
    EXPECT_EQ(Lines(), (std::vector<FakeModuleHost::Line>{
                           {kWarn, "[mcp_interceptor] MCP request body cannot be inspected (" +
                                       c.reason + "), refusing it"},
                           {kInfo,
                            "[mcp_interceptor] MCP tool call: server=http://mcp.test/mcp "
                            "tool=(unreadable request body) mcp_tool_id=None permitted=false"}}));
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].tool_name, "(unreadable request body)");
    EXPECT_FALSE(audits[0].permitted);
  }
  EXPECT_TRUE(services_->gateway_service->requests().empty());
}

TEST_F(McpInterceptorTest, AHungAccessServiceDelaysACallOnlyUntilTheDeadline) {
  deadline_ms_ = 100;
  services_->access_service->Hang();
  services_->agent = Agent(7, "tok");
  McpInterceptor interceptor = Make();
  UpstreamRequest request = RequestTo("http://mcp.test/mcp");
  AsioRuntime runtime;
  std::optional<HttpResponse> answer = runtime.Run(
      [&] { return interceptor.intercept_request(request, kReadCall, kPeer); });
  EXPECT_FALSE(answer);
  EXPECT_EQ(seen_->calls, 1);
  EXPECT_EQ(services_->gateway_service->requests(), (std::vector<FakeGateway::Request>{{7, 0}}));
  EXPECT_EQ(ModuleLog().Count("[mcp_interceptor] tool mapping query did not finish within 100 "
                              "ms, going on without a tool id"),
            2u);
  EXPECT_EQ(ModuleLog().Count("[mcp_interceptor] tool-call audit did not finish within 100 ms, "
                              "given up"),
            1u);
}

TEST(McpParserTest, JsonRpcVersionAndMembers) {
  EXPECT_FALSE(McpParser::parse(""));
  EXPECT_FALSE(McpParser::parse("{"));
  EXPECT_FALSE(McpParser::parse(R"({"jsonrpc":"1.0","method":"tools/call"})"));
  EXPECT_FALSE(McpParser::parse(R"({"jsonrpc":2,"method":"tools/call"})"));
  std::optional<McpMessage> bare = McpParser::parse(R"({"method":"tools/call","id":"abc"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->is_tools_call());
  EXPECT_EQ(*bare->id, "abc");
  std::optional<McpMessage> last = McpParser::parse(
      R"({"jsonrpc":"2.0","method":"ping","params":{"name":"a","name":"b"},"method":"tools/call"})");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->is_tools_call());
  EXPECT_EQ(*last->tool_name(), "b");
}

TEST(McpToolCallHttpTest, ServerUrlKeepsSchemeHostAndPathOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://u:p@mcp.test:8080/a/b?x=1", "http://mcp.test/a/b"},
      {"https://mcp.test", "https://mcp.test/"},
      {"http://[::1]:9000/mcp", "http://[::1]/mcp"},
  };
  for (const auto& [url, expected] : cases) {
    std::optional<TargetUrl> target = TargetUrl::parse(url);
    if (!target) continue;  // user info is no part of a forwarded target
    UpstreamRequest request = RequestTo(url);
    EXPECT_EQ(mcp::derive_server_url(request), expected) << url;
  }
  UpstreamRequest hostless = RequestTo("http://mcp.test/");
  hostless.url.host.clear();
  EXPECT_FALSE(mcp::derive_server_url(hostless));
}

}  // namespace
}  // namespace korva
