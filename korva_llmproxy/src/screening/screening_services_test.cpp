// The screenings over the real access-management client (against a fake
// gRPC server on 127.0.0.1) and the real layer-2 binding (against a fake
// UDP gateway).
#include "screening/screening_services.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <thread>

#include "agent_action_audit.pb.h"
#include "agent_nac_auth.pb.h"
#include "llm/interceptor.h"
#include "llm/ollama_handler.h"
#include "mcp/interceptor.h"
#include "support/AsioRun.h"
#include "support/FakeL2Gateway.h"
#include "support/FakeVexServer.h"
#include "support/ModuleLog.h"
#include "tool_mapping_query.pb.h"
#include "vex/vex_service.h"
#include "vex_client/src/lib/nac_auth_flags.h"
#include "vexl2auth/vexl2auth.h"

namespace korva::screening {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr char kToolPath[] = "/ToolMappingQuery.McpToolMappingQueryService/McpToolMappingQueryOper";
constexpr char kSyncPath[] = "/AgentActionAudit.AIAgentActionSyncService/AIAgentActionSyncOper";
constexpr char kNotifyPath[] = "/AgentNacAuth.AgentNacAuthService/AgentNacAuthNotify";
const asio::ip::tcp::endpoint kPeer(asio::ip::make_address("127.0.0.1"), 40000);

// The real services, with a fixed agent behind every client.
class RealServices final : public ScreeningServices {
 public:
  RealServices(std::shared_ptr<vex::VexService> vex, std::shared_ptr<vexl2auth::Vexl2Auth> binding)
      : vex_(std::move(vex)), binding_(std::move(binding)) {}
  std::shared_ptr<AccessService> access() const override { return access_over(vex_); }
  std::shared_ptr<PermissionGateway> gateway() const override { return gateway_over(binding_); }
  bool is_l2auth() const override { return vex_client::is_l2auth(); }
  std::optional<vex::AgentIdentityInfo> identity_for(
      const std::optional<asio::ip::tcp::endpoint>&) const override {
    vex::AgentIdentityInfo agent;
    agent.agent_type = "coder";
    agent.device_id = "dev-1";
    agent.agent_type_id = 7;
    return agent;
  }

 private:
  std::shared_ptr<vex::VexService> vex_;
  std::shared_ptr<vexl2auth::Vexl2Auth> binding_;
};

// A mapping of http://mcp.test/mcp: read 12, write 13, broken 14.
FakeVexServer::Answer Mapping() {
  ToolMappingQuery::McpToolMappingQueryRsp rsp;
  auto* result = rsp.add_rsp_list();
  result->set_mcp_server_url("http://mcp.test/mcp");
  result->set_msg("ok");
  for (const auto& [name, id] : {std::pair("read", 12u), {"write", 13u}, {"broken", 14u}}) {
    auto* tool = result->add_tool_list();
    tool->set_mcp_tool_name(name);
    tool->set_mcp_tool_id(id);
  }
  return {{FakeVexServer::Bytes(rsp)}};
}

FakeVexServer::Answer Accepted() {
  AgentActionAudit::AiAgentActionEventRsp rsp;
  rsp.set_msg("ok");
  return {{FakeVexServer::Bytes(rsp)}};
}

FakeVexServer::Answer Notification(bool l2auth) {
  AgentNacAuth::AgentNacAuthRsp rsp;
  rsp.set_is_audit(true);
  rsp.set_is_ether_tag(true);
  rsp.set_is_l2auth(l2auth);
  FakeVexServer::Answer answer{{FakeVexServer::Bytes(rsp)}};
  answer.finish_delay = FakeVexServer::kForever;
  return answer;
}

Vexl2AuthConfig GatewayConfig(uint16_t port) {
  Vexl2AuthConfig config;
  config.dll_name = KORVA_TEST_VEXL2AUTH;
  config.server_ip = "127.0.0.1";
  config.dst_port = port;
  return config;
}

std::string Call(int id, const std::string& tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"("}})";
}

class RealServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ModuleLog(); }
  void TearDown() override { blocking_.join(); }

  void Start(bool l2auth, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    server_.Script(kNotifyPath, {Notification(l2auth)});
    AgentIdentityConfig config;
    config.backend_url = server_.address();
    config.request_timeout_seconds = 3;
    auto made = vex::VexService::create(config);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<vex::VexService>>(made));
    for (int i = 0; i < 3000 && vex_client::is_l2auth() != l2auth; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(vex_client::is_l2auth(), l2auth);
    binding_ = vexl2auth::Vexl2Auth::create(GatewayConfig(gateway_.port()), "");
    ASSERT_NE(binding_, nullptr);
    screening_ = {std::make_shared<RealServices>(
                       std::get<std::shared_ptr<vex::VexService>>(made), binding_),
                   blocking_.get_executor(), deadline};
  }

  // The answer the hook gives in place of forwarding, if any.
  std::optional<HttpResponse> Intercept(const std::string& body) {
    McpInterceptor hook(LlmInterceptor::with_handlers({}, screening_), screening_, 1 << 20);
    UpstreamRequest request;
    request.url = *TargetUrl::parse("http://mcp.test:3000/mcp");
    request.message = HttpRequest(http::verb::post, "/mcp", 11);
    return runtime_.Run([&] { return hook.intercept_request(request, body, kPeer); });
  }

  std::vector<AgentActionAudit::AiAgentActionEventReq> Audits() {
    std::vector<AgentActionAudit::AiAgentActionEventReq> out;
    for (const auto& request : server_.requests()) {
      if (request.path == kSyncPath) out.emplace_back().ParseFromString(request.body);
    }
    return out;
  }

  FakeVexServer server_;
  // 1 for tool 12, 0 for 13, 2 (an error) otherwise.
  FakeL2Gateway gateway_{[](const FakeL2Gateway::Request& request) -> std::optional<uint32_t> {
    return request.second == 12 ? 1u : request.second == 13 ? 0u : 2u;
  }};
  std::shared_ptr<vexl2auth::Vexl2Auth> binding_;
  asio::thread_pool blocking_{1};
  Screening screening_;
  // Ends first: a call still waiting on the server is dropped with it.
  AsioRuntime runtime_;
};

TEST_F(RealServicesTest, TheGatewayDecidesWithTheServersToolIdsAndEachCallIsAudited) {
  server_.Script(kToolPath, {Mapping()});
  server_.Script(kSyncPath, {Accepted()});
  Start(true);
  EXPECT_FALSE(Intercept(Call(1, "read")));
  EXPECT_TRUE(Intercept(Call(2, "write")));
  EXPECT_TRUE(Intercept(Call(3, "broken")));
  const auto requests = gateway_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].first, 7);
  EXPECT_EQ(requests[0].second, 12);
  EXPECT_EQ(requests[1].second, 13);
  EXPECT_EQ(requests[2].second, 14);
  ASSERT_TRUE(server_.WaitForRequests(kSyncPath, 3));
  const auto audits = Audits();
  ASSERT_EQ(audits.size(), 3u);
  EXPECT_EQ(audits[0].device_info().device_id(), "dev-1");
  EXPECT_EQ(audits[0].action_event().mcp_tool_call().server(), "http://mcp.test/mcp");
  EXPECT_EQ(audits[0].action_event().mcp_tool_call().tool(), "read");
  EXPECT_EQ(audits[0].action_event().mcp_tool_call().result(), 1);
  EXPECT_EQ(audits[1].action_event().mcp_tool_call().result(), 2);
  EXPECT_EQ(audits[2].action_event().mcp_tool_call().result(), 2);
  // The mapping was asked once; the rest came from the client's cache.
  size_t queries = 0;
  for (const auto& request : server_.requests()) queries += request.path == kToolPath;
  EXPECT_EQ(queries, 1u);
}

TEST_F(RealServicesTest, IsL2authOffFromTheNotificationStreamSkipsTheGateway) {
  server_.Script(kToolPath, {Mapping()});
  server_.Script(kSyncPath, {Accepted()});
  Start(false);
  EXPECT_FALSE(Intercept(Call(1, "write")));
  EXPECT_TRUE(gateway_.requests().empty());
  EXPECT_EQ(ModuleLog().Count("[mcp_interceptor] is_l2auth disabled by VEX NAC auth, skipping "
                              "vexl2auth permission check"),
            1u);
  ASSERT_TRUE(server_.WaitForRequests(kSyncPath, 1));
  EXPECT_EQ(Audits()[0].action_event().mcp_tool_call().result(), 1);
}

TEST_F(RealServicesTest, TheLlmAuditCarriesModelUrlAndCounts) {
  server_.Script(kSyncPath, {Accepted()});
  Start(true);
  LlmInterceptor::Handlers handlers;
  handlers.push_back(std::make_unique<OllamaHandler>());
  std::unique_ptr<LlmInterceptor> hook = LlmInterceptor::with_handlers(std::move(handlers), screening_);
  UpstreamRequest request;
  request.url = *TargetUrl::parse("http://llm.test:11434/api/chat");
  request.message = HttpRequest(http::verb::post, "/api/chat", 11);
  Flow flow = flow_data::new_flow("F000001");
  RunAsio([&]() -> asio::awaitable<bool> {
    co_await hook->intercept_request(request, "{}", kPeer);
    co_await hook->inspect_response_body(
        200, http::fields(), R"({"model":"llama3","done":true,"prompt_eval_count":26,"eval_count":290})",
        flow);
    co_return true;
  });
  ASSERT_TRUE(server_.WaitForRequests(kSyncPath, 1));
  const auto audits = Audits();
  const auto& llm = audits[0].action_event().llm_call();
  EXPECT_EQ(llm.llm(), "llama3");
  EXPECT_EQ(llm.url(), "http://llm.test:11434/api/chat");
  EXPECT_EQ(llm.in_tokens(), 26);
  EXPECT_EQ(llm.out_tokens(), 290);
}

TEST_F(RealServicesTest, AServerThatNeverAnswersHoldsACallOnlyUntilTheDeadline) {
  FakeVexServer::Answer silent = Mapping();
  silent.finish_delay = FakeVexServer::kForever;  // head and message, never the end
  server_.Script(kToolPath, {silent});
  FakeVexServer::Answer silent_audit = Accepted();
  silent_audit.finish_delay = FakeVexServer::kForever;
  server_.Script(kSyncPath, {silent_audit});
  Start(true, std::chrono::milliseconds(300));
  // The mapping never arrives: tool id 0, which this gateway answers with an error.
  EXPECT_TRUE(Intercept(Call(1, "read")));
  ASSERT_EQ(gateway_.requests().size(), 1u);
  EXPECT_EQ(gateway_.requests()[0].second, 0);
  EXPECT_EQ(ModuleLog().Count("[mcp_interceptor] tool-call audit did not finish within 300 ms, "
                              "given up"),
            1u);
}

}  // namespace
}  // namespace korva::screening
