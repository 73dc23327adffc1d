// VexClient against the fake access-management server.
#include "vex_client/src/lib/vex_client.h"

#include <gtest/gtest.h>

#include "support/AsioRun.h"
#include "support/FakeVexServer.h"
#include "support/LoopbackPorts.h"
#include "support/VexLogRecorder.h"
#include "vex_client/src/clients/agent_nac_auth_service_client.h"
#include "vex_client/src/clients/status_mapping.h"

namespace {

using vex_client::AgentAction;
using vex_client::VexClient;
using vex_client::VexClientError;
using vex_client::VexResult;

constexpr char kInfoPath[] = "/AgentInfoQuery.AgentInfoQueryService/AgentInfoQueryOper";
constexpr char kTypePath[] = "/AgentTypeQuery.AgentTypeIdQueryService/AgentTypeIdQueryOper";
constexpr char kToolPath[] = "/ToolMappingQuery.McpToolMappingQueryService/McpToolMappingQueryOper";
constexpr char kSyncPath[] = "/AgentActionAudit.AIAgentActionSyncService/AIAgentActionSyncOper";
constexpr char kBatchPath[] = "/AgentActionAudit.AIAgentActionSyncService/AIAgentSyncOperBatch";
constexpr char kNotifyPath[] = "/AgentNacAuth.AgentNacAuthService/AgentNacAuthNotify";

class VexClientTest : public ::testing::Test {
 protected:
  VexClientTest() { VexLogRecorder::Fresh(); }

  // Connects to the fake and runs `use` with the client.
  template <typename Use>
  auto WithClient(Use use, uint64_t timeout_seconds = 10) {
    return RunAsio([&]() -> decltype(use(std::declval<VexClient&>())) {
      auto client = co_await VexClient::connect(server_.address(), timeout_seconds);
      if (!client) {
        ADD_FAILURE() << client.error().text();
        throw std::runtime_error("no connection");
      }
      co_return co_await use(client.value());
    });
  }

  template <typename Message>
  Message LastRequest(const std::string& path) {
    EXPECT_TRUE(server_.WaitForRequests(path, 1));
    Message message;
    for (const auto& request : server_.requests()) {
      if (request.path == path) {
        EXPECT_TRUE(message.ParseFromString(request.body));
      }
    }
    return message;
  }

  FakeVexServer server_;
};

template <typename Message>
std::string Bytes(const Message& message) {
  return message.SerializeAsString();
}

AgentInfoQuery::AgentInfoQueryParam InfoParam() {
  AgentInfoQuery::AgentInfoQueryParam param;
  param.set_agent_type("t");
  param.set_device_id("d");
  return param;
}

TEST_F(VexClientTest, AddressWithoutSchemeConnectsOverPlainHttp) {
  std::string given = server_.address();
  std::string kept = RunAsio([&]() -> boost::asio::awaitable<std::string> {
    auto client = co_await VexClient::connect(given, 7);
    if (!client) co_return client.error().text();
    EXPECT_EQ(client->request_timeout_seconds(), 7u);
    // Made by connect, before any call (a busy machine may see gRPC try twice).
    EXPECT_GE(server_.connections(), 1);
    co_return client->backend_url();
  });
  EXPECT_EQ(kept, given);
}

TEST_F(VexClientTest, ConnectFailures) {
  int free_port;
  {
    PortBlocker holder;
    free_port = holder.port();
  }
  struct Case {
    std::string url;
    std::string prefix;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(server_.port()) + "/a path", "gRPC error: "},
      {"127.0.0.1:" + std::to_string(server_.port()) + "x", "gRPC error: "},
      {"http://[::1:" + std::to_string(server_.port()), "gRPC error: "},
      {"127.0.0.1:" + std::to_string(free_port), "gRPC error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string text = RunAsio([&]() -> boost::asio::awaitable<std::string> {
      auto client = co_await VexClient::connect(c.url, 5);
      co_return client ? std::string("connected") : client.error().text();
    });
    EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix) << text;
  }
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(VexClientTest, AgentInfoQueryJudgesTheFirstResult) {
  auto result = [](uint64_t code, std::string msg, std::string jwt) {
    AgentInfoQuery::AgentInfoQueryResult r;
    r.set_code(code);
    r.set_msg(std::move(msg));
    r.set_jwt_data(std::move(jwt));
    return r;
  };
  struct Case {
    const char* name;
    std::vector<AgentInfoQuery::AgentInfoQueryResult> results;
    std::string expected;  // the error's text, or "jwt=<token>"
  };
  std::vector<Case> cases = {
      {"empty list", {}, "gRPC error: Empty response list"},
      {"code 4294967295", {result(4294967295u, "m", "")},
       "Backend returned error: code=-1, msg=AgentInfoQueryOper rejected the query "
       "(agent_type='t'): m"},
      {"first of code 0 and code 5", {result(0, "", "a.b.c"), result(5, "no", "")}, "jwt=a.b.c"},
      {"code 0 with an empty token", {result(0, "", "")}, "jwt="},
  };
  std::vector<FakeVexServer::Answer> answers;
  for (const Case& c : cases) {
    AgentInfoQuery::AgentInfoQueryRsp rsp;
    for (const auto& r : c.results) *rsp.add_rsp_list() = r;
    answers.push_back({{Bytes(rsp)}});
  }
  server_.Script(kInfoPath, answers);
  auto outcomes = WithClient([&](VexClient& client) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (size_t i = 0; i < cases.size(); ++i) {
      auto r = co_await client.agent_info_query(InfoParam());
      out.push_back(r ? "jwt=" + r->jwt_data() : r.error().text());
      if (!r && r.error().as<VexClientError::Backend>()) {
        EXPECT_EQ(r.error().as<VexClientError::Backend>()->code, -1);
      }
    }
    co_return out;
  });
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(outcomes[i], cases[i].expected) << cases[i].name;

  auto request = LastRequest<AgentInfoQuery::AgentInfoQueryReq>(kInfoPath);
  EXPECT_EQ(request.msg_id(), 0u);
  ASSERT_EQ(request.param_list_size(), 1);
  EXPECT_EQ(request.param_list(0).agent_type(), "t");
}

TEST_F(VexClientTest, NonZeroCodesOfTypeIdAndToolAnswersAreSuccesses) {
  AgentTypeQuery::AgentTypeIdQueryRsp types;
  types.add_rsp_list()->set_code(7);
  server_.Script(kTypePath, {{{Bytes(types)}}});
  ToolMappingQuery::McpToolMappingQueryRsp tools;
  auto* tool_result = tools.add_rsp_list();
  tool_result->set_code(-3);
  tool_result->add_tool_list()->set_mcp_tool_id(9);
  server_.Script(kToolPath, {{{Bytes(tools)}}});

  auto codes = WithClient([&](VexClient& client) -> boost::asio::awaitable<std::vector<int>> {
    std::vector<AgentTypeQuery::AgentTypeIdQueryParam> params(1);
    params[0].set_agent_type("t");
    auto type_ids = co_await client.agent_type_id_query(params);
    std::vector<std::string> urls{"http://mcp"};
    auto mapping = co_await client.mcp_tool_mapping_query(urls);
    if (!type_ids || !mapping) co_return std::vector<int>{};
    co_return std::vector<int>{type_ids.value()[0].code(), mapping.value()[0].code(),
                               static_cast<int>(mapping.value()[0].tool_list(0).mcp_tool_id())};
  });
  EXPECT_EQ(codes, (std::vector<int>{7, -3, 9}));
  EXPECT_EQ(LastRequest<ToolMappingQuery::McpToolMappingQueryReq>(kToolPath).mcp_server_url_list(0),
            "http://mcp");
}

TEST_F(VexClientTest, ActionsBecomeEvents) {
  AgentAction both;  // server and llm: a tool call
  both.server = "http://mcp";
  both.llm = "gpt";
  both.event_type = 1;
  both.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1500));
  AgentAction none;  // none of server, status, llm: no variant
  none.event_type = 3;
  AgentAction llm;
  llm.llm = "m";
  llm.in_tokens = 5;
  llm.event_type = 3;

  AgentActionAudit::AiAgentActionEventRspBatch batch_answer;
  batch_answer.add_rsp_list()->set_code(0);
  batch_answer.add_rsp_list()->set_code(0);
  server_.Script(kBatchPath, {{{Bytes(batch_answer)}}});

  bool ok = WithClient([&](VexClient& client) -> boost::asio::awaitable<bool> {
    AgentActionAudit::AiAgentDeviceInfo device;
    auto first = co_await client.ai_agent_action_sync(device, both, 11);
    auto second = co_await client.ai_agent_action_sync(device, none, 12);
    std::vector<AgentAction> llms{llm, llm};
    auto batch = co_await client.ai_agent_action_sync_batch(device, llms, 13);
    co_return first && second && batch && batch->size() == 2;
  });
  EXPECT_TRUE(ok);

  std::vector<AgentActionAudit::AiAgentActionEventReq> singles;
  for (const auto& request : server_.requests()) {
    if (request.path != kSyncPath) continue;
    singles.emplace_back().ParseFromString(request.body);
  }
  ASSERT_EQ(singles.size(), 2u);
  EXPECT_EQ(singles[0].msg_id(), 11u);
  EXPECT_TRUE(singles[0].has_device_info());
  const auto& tool_event = singles[0].action_event();
  EXPECT_EQ(tool_event.event_case(), AgentActionAudit::AiAgentActionEvent::kMcpToolCall);
  EXPECT_EQ(tool_event.mcp_tool_call().server(), "http://mcp");
  EXPECT_EQ(tool_event.mcp_tool_call().tool(), "");
  EXPECT_EQ(tool_event.timestamp().seconds(), 1);
  EXPECT_EQ(tool_event.timestamp().nanos(), 500000000);
  EXPECT_EQ(singles[1].action_event().event_case(),
            AgentActionAudit::AiAgentActionEvent::EVENT_NOT_SET);
  EXPECT_EQ(singles[1].action_event().event_type(), 3);
  EXPECT_TRUE(singles[1].action_event().has_timestamp());

  auto batch = LastRequest<AgentActionAudit::AiAgentActionEventReqBatch>(kBatchPath);
  EXPECT_EQ(batch.msg_id(), 13u);
  ASSERT_EQ(batch.action_event_list_size(), 2);
  for (const auto& event : batch.action_event_list()) {
    EXPECT_EQ(event.event_case(), AgentActionAudit::AiAgentActionEvent::kLlmCall);
    EXPECT_EQ(event.llm_call().llm(), "m");
    EXPECT_EQ(event.llm_call().in_tokens(), 5);
  }
}

TEST_F(VexClientTest, EachCallReachesItsPath) {
  WithClient([&](VexClient& client) -> boost::asio::awaitable<bool> {
    AgentActionAudit::AiAgentDeviceInfo device;
    co_await client.agent_info_query(InfoParam());
    co_await client.agent_type_id_query({});
    co_await client.mcp_tool_mapping_query({});
    co_await client.ai_agent_action_sync(device, AgentAction(), 0);
    co_await client.ai_agent_action_sync_batch(device, {}, 0);
    co_return true;
  });
  RunAsio([&]() -> boost::asio::awaitable<bool> {
    auto client = co_await VexClient::connect(server_.address(), 10);
    vex_client::clients::AgentNacAuthServiceClient stub(client->channel_for_testing());
    auto stream = stub.agent_nac_auth_notify(google::protobuf::Empty());
    co_await stream.next();
    co_return true;
  });
  for (const char* path : {kInfoPath, kTypePath, kToolPath, kSyncPath, kBatchPath, kNotifyPath}) {
    EXPECT_TRUE(server_.WaitForRequests(path, 1)) << path;
  }
}

// The limit covers the wait for the response head, not the stream after it.
TEST_F(VexClientTest, PerCallLimitEndsAWaitForTheHeadOnly) {
  FakeVexServer::Answer slow_head;
  slow_head.messages = {""};
  slow_head.head_delay = std::chrono::seconds(3);
  server_.Script(kToolPath, {slow_head});
  FakeVexServer::Answer long_stream;
  long_stream.messages = {""};
  long_stream.finish_delay = std::chrono::seconds(3);
  server_.Script(kNotifyPath, {long_stream});

  auto outcomes = WithClient(
      [&](VexClient& client) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto tools = co_await client.mcp_tool_mapping_query({});
        out.push_back(tools ? "ok" : tools.error().text());
        vex_client::clients::AgentNacAuthServiceClient stub(client.channel_for_testing());
        auto stream = stub.agent_nac_auth_notify(google::protobuf::Empty());
        auto first = co_await stream.next();
        out.push_back(first && first.value() ? "message" : "no message");
        auto end = co_await stream.next();
        out.push_back(!end ? vex_client::clients::StatusText(end.error())
                           : end.value() ? "message" : "ended");
        co_return out;
      },
      1);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].rfind("gRPC error: status: DeadlineExceeded", 0), 0u) << outcomes[0];
  EXPECT_EQ(outcomes[1], "message");
  EXPECT_EQ(outcomes[2], "ended");
}

}  // namespace
