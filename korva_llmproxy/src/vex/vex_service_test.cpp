#include "vex/vex_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <variant>

#include "agent_action_audit.pb.h"
#include "agent_nac_auth.pb.h"
#include "support/AsioRun.h"
#include "support/Eventually.h"
#include "support/FakeVexServer.h"
#include "support/ModuleLog.h"
#include "support/ThreadCount.h"
#include "support/JwtText.h"
#include "tool_mapping_query.pb.h"
#include "vex_client/src/lib/nac_auth_flags.h"

namespace korva::vex {
namespace {

constexpr char kToolPath[] = "/ToolMappingQuery.McpToolMappingQueryService/McpToolMappingQueryOper";
constexpr char kSyncPath[] = "/AgentActionAudit.AIAgentActionSyncService/AIAgentActionSyncOper";
constexpr char kNotifyPath[] = "/AgentNacAuth.AgentNacAuthService/AgentNacAuthNotify";

size_t Count(const std::string& text) { return ModuleLog().CountContaining(text); }

// Waits (bounded, not timed) until `text` has been logged `count` times.
bool WaitForLog(const std::string& text, size_t count = 1) {
  for (int i = 0; i < 3000; ++i) {
    if (Count(text) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

FakeVexServer::Answer ToolAnswer(
    std::vector<std::tuple<std::string, int, std::vector<std::pair<std::string, uint32_t>>>>
        results) {
  ToolMappingQuery::McpToolMappingQueryRsp rsp;
  for (const auto& [url, code, tools] : results) {
    auto* result = rsp.add_rsp_list();
    result->set_mcp_server_url(url);
    result->set_code(code);
    result->set_msg(code == 0 ? "ok" : "refused");
    for (const auto& [name, id] : tools) {
      auto* tool = result->add_tool_list();
      tool->set_mcp_tool_name(name);
      tool->set_mcp_tool_id(id);
    }
  }
  return {{FakeVexServer::Bytes(rsp)}};
}

FakeVexServer::Answer SyncAnswer(int code, uint64_t msg_id) {
  AgentActionAudit::AiAgentActionEventRsp rsp;
  rsp.set_code(code);
  rsp.set_msg(code == 0 ? "ok" : "rejected");
  rsp.set_msg_id(msg_id);
  return {{FakeVexServer::Bytes(rsp)}};
}

FakeVexServer::Answer Failing() {
  return {{}, grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")};
}

AgentIdentityConfig Config(const std::string& url) {
  AgentIdentityConfig config;
  config.backend_url = url;
  config.request_timeout_seconds = 3;
  return config;
}

class VexServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleLog();
    // The notification stream stays open without messages: flags keep their values.
    FakeVexServer::Answer quiet;
    quiet.finish_delay = FakeVexServer::kForever;
    server_.Script(kNotifyPath, {quiet});
  }

  std::shared_ptr<VexService> Make() {
    auto made = VexService::create(Config(server_.address()));
    if (auto* error = std::get_if<std::string>(&made)) ADD_FAILURE() << *error;
    return std::get<std::shared_ptr<VexService>>(made);
  }

  std::optional<uint32_t> Lookup(VexService& service, const std::string& url,
                                 const std::string& tool) {
    return RunAsio([&] { return service.mcp_tool_mapping_query(url, tool); });
  }

  size_t Calls(const std::string& path) {
    size_t n = 0;
    for (const auto& request : server_.requests()) n += request.path == path;
    return n;
  }

  std::vector<AgentActionAudit::AiAgentActionEventReq> Audits() {
    std::vector<AgentActionAudit::AiAgentActionEventReq> out;
    for (const auto& request : server_.requests()) {
      if (request.path != kSyncPath) continue;
      out.emplace_back().ParseFromString(request.body);
    }
    return out;
  }

  FakeVexServer server_;
};

TEST_F(VexServiceTest, ListedToolIsCachedAfterOneCall) {
  server_.Script(kToolPath, {ToolAnswer({{"http://s", 0, {{"read", 7}, {"write", 8}}}})});
  auto service = Make();
  EXPECT_EQ(Lookup(*service, "http://s", "read"), 7u);
  EXPECT_EQ(Lookup(*service, "http://s", "read"), 7u);
  EXPECT_EQ(Lookup(*service, "http://s", "write"), 8u);  // stored with the first answer
  EXPECT_EQ(Calls(kToolPath), 1u);
  EXPECT_EQ(
      Count("[vex] mcp_tool_mapping_query cache hit: server=http://s tool=read tool_id=Some(7)"),
      1u);
}

TEST_F(VexServiceTest, UnlistedToolCachesNoneForGood) {
  server_.Script(kToolPath, {ToolAnswer({{"http://s", 0, {{"read", 7}}}})});
  auto service = Make();
  EXPECT_EQ(Lookup(*service, "http://s", "other"), std::nullopt);
  EXPECT_EQ(Count("[vex] mcp_tool not found in mapping: server=http://s tool=other"), 1u);
  EXPECT_EQ(Lookup(*service, "http://s", "other"), std::nullopt);
  EXPECT_EQ(Calls(kToolPath), 1u);
  EXPECT_EQ(Count("cache hit: server=http://s tool=other tool_id=None"), 1u);
}

TEST_F(VexServiceTest, FailedCallCachesNothing) {
  server_.Script(kToolPath, {Failing(), ToolAnswer({{"http://s", 0, {{"read", 7}}}})});
  auto service = Make();
  EXPECT_EQ(Lookup(*service, "http://s", "read"), std::nullopt);
  EXPECT_EQ(Count("[vex] mcp_tool_mapping_query error: server=http://s err="), 1u);
  EXPECT_EQ(Lookup(*service, "http://s", "read"), 7u);
  EXPECT_EQ(Calls(kToolPath), 2u);
}

// The 10-second start-up bound does not stretch the calls: an answer 5 s
// late misses their 3-second limit.
TEST_F(VexServiceTest, EachCallKeepsTheRequestTimeout) {
  FakeVexServer::Answer late = ToolAnswer({{"http://s", 0, {{"read", 7}}}});
  late.head_delay = std::chrono::seconds(5);
  server_.Script(kToolPath, {late});
  auto service = Make();
  EXPECT_EQ(Lookup(*service, "http://s", "read"), std::nullopt);
  EXPECT_EQ(Count("[vex] mcp_tool_mapping_query error: server=http://s err="), 1u);
  EXPECT_EQ(Count("status: DeadlineExceeded"), 1u);
}

TEST_F(VexServiceTest, AnswerUnderAnotherUrlIsCachedUnderThatUrl) {
  server_.Script(kToolPath, {ToolAnswer({{"http://s/", 0, {{"read", 9}}}})});
  auto service = Make();
  EXPECT_EQ(Lookup(*service, "http://s", "read"), 9u);
  EXPECT_EQ(Lookup(*service, "http://s", "read"), 9u);
  EXPECT_EQ(Calls(kToolPath), 2u);  // the queried URL was never stored
  EXPECT_EQ(Lookup(*service, "http://s/", "read"), 9u);
  EXPECT_EQ(Calls(kToolPath), 2u);
}

TEST_F(VexServiceTest, OnlyRefusedResultsOrNoneGiveNotFoundAndCacheNone) {
  for (const auto& answer : {ToolAnswer({{"http://s", 3, {{"read", 7}}}}), ToolAnswer({})}) {
    FakeVexServer server;
    FakeVexServer::Answer quiet;
    quiet.finish_delay = FakeVexServer::kForever;
    server.Script(kNotifyPath, {quiet});
    server.Script(kToolPath, {answer});
    auto made = VexService::create(Config(server.address()));
    auto service = std::get<std::shared_ptr<VexService>>(made);
    const size_t before = Count("[vex] mcp_tool not found in mapping: server=http://s tool=read");
    EXPECT_EQ(Lookup(*service, "http://s", "read"), std::nullopt);
    EXPECT_EQ(Lookup(*service, "http://s", "read"), std::nullopt);
    EXPECT_EQ(Count("[vex] mcp_tool not found in mapping: server=http://s tool=read"), before + 1);
  }
  EXPECT_EQ(Count("[vex] mcp_tool_mapping_query failed for server=http://s: code=3 msg=refused"),
            1u);
}

TEST_F(VexServiceTest, AuditsNumberedInOrderAndRejectionRetriedOnceUnderTheMac) {
  server_.Script(kSyncPath, {SyncAnswer(0, 1), SyncAnswer(0, 2), SyncAnswer(5, 3)});
  auto service = Make();
  const AgentKey key{"dev", "coder"};
  RunAsio([&]() -> boost::asio::awaitable<int> {
    co_await service->sync_llm_call(key, "gpt", "https://llm/v1", 10, 20);
    co_await service->sync_tool_call(key, "http://s", "read", false);
    co_await service->sync_llm_call(key, "gpt", "https://llm/v1", 1, 0);
    co_return 0;
  });
  const auto audits = Audits();
  const std::optional<std::string> mac = system_mac_address();
  ASSERT_EQ(audits.size(), mac ? 4u : 3u);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(audits[i].msg_id(), i + 1);
  EXPECT_EQ(audits[0].action_event().event_type(), 3);
  EXPECT_EQ(audits[0].action_event().llm_call().in_tokens(), 10);
  EXPECT_EQ(audits[1].action_event().event_type(), 1);
  EXPECT_EQ(audits[1].action_event().mcp_tool_call().result(), 2);
  EXPECT_EQ(audits[2].device_info().device_id(), "dev");
  EXPECT_EQ(Count("[vex] ai_agent_action_sync failed: code=5 msg=rejected msg_id=3, retrying with "
                  "MAC address as device_id"),
            1u);
  if (!mac) {
    EXPECT_EQ(Count("[vex] failed to get MAC address for ai_agent_action_sync retry"), 1u);
    return;
  }
  // The same upload once more, under the MAC address; its rejection is only logged.
  EXPECT_EQ(audits[3].msg_id(), 3u);
  EXPECT_EQ(audits[3].device_info().device_id(), *mac);
  EXPECT_EQ(audits[3].device_info().agent_type(), "coder");
  EXPECT_EQ(audits[3].action_event().SerializeAsString(),
            audits[2].action_event().SerializeAsString());
  EXPECT_EQ(Count("[vex] ai_agent_action_sync retry result: code=5 msg=rejected msg_id=3"), 1u);
}

TEST_F(VexServiceTest, FailedAuditIsNotRetried) {
  server_.Script(kSyncPath, {Failing()});
  auto service = Make();
  const AgentKey key{"dev", "coder"};
  RunAsio([&]() -> boost::asio::awaitable<int> {
    co_await service->sync_tool_call(key, "http://s", "read", true);
    co_return 0;
  });
  EXPECT_EQ(Audits().size(), 1u);
  EXPECT_EQ(Count("[vex] ai_agent_action_sync error: msg_id=1 err="), 1u);
}

TEST_F(VexServiceTest, AuditOffByNotificationSendsNothingAndTakesNoNumber) {
  AgentNacAuth::AgentNacAuthRsp off;
  off.set_is_audit(false);
  off.set_is_ether_tag(true);
  off.set_is_l2auth(true);
  FakeVexServer::Answer notify{{FakeVexServer::Bytes(off)}};
  notify.finish_delay = FakeVexServer::kForever;
  server_.Script(kNotifyPath, {notify});
  server_.Script(kSyncPath, {SyncAnswer(0, 1)});
  auto service = Make();
  const AgentKey key{"dev", "coder"};
  for (int i = 0; i < 3000 && vex_client::is_audit(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(vex_client::is_audit());
  RunAsio([&]() -> boost::asio::awaitable<int> {
    co_await service->sync_llm_call(key, "gpt", "u", 1, 1);
    co_await service->sync_tool_call(key, "http://s", "read", true);
    co_return 0;
  });
  EXPECT_TRUE(Audits().empty());
  EXPECT_EQ(Count("[vex] is_audit disabled by VEX NAC auth, skipping LLM audit sync"), 1u);
  EXPECT_EQ(Count("[vex] is_audit disabled by VEX NAC auth, skipping remote tool audit sync"), 1u);
  vex_client::set_nac_auth_flags(true, true, true);
  RunAsio([&]() -> boost::asio::awaitable<int> {
    co_await service->sync_llm_call(key, "gpt", "u", 1, 1);
    co_return 0;
  });
  ASSERT_EQ(Audits().size(), 1u);
  EXPECT_EQ(Audits()[0].msg_id(), 1u);
}

TEST(VexAgentKeyTest, JwtHelpers) {
  EXPECT_EQ(agent_key_from_jwt(JwtText(JwtPayload("12"))), (AgentKey{"d-1", "coder"}));
  EXPECT_EQ(agent_type_id_from_jwt(JwtText(JwtPayload("12"))), 12);
  EXPECT_EQ(agent_type_id_from_jwt(JwtText(JwtPayload("65535"))), 65535);
  for (const char* out_of_range : {"70000", "-1"}) {
    EXPECT_EQ(agent_type_id_from_jwt(JwtText(JwtPayload(out_of_range))), std::nullopt);
  }
  EXPECT_EQ(agent_type_id_from_jwt("not a token"), std::nullopt);
  EXPECT_EQ(agent_key_from_jwt(JwtText(JwtPayload("12", ""))), std::nullopt);

  const std::string no_device = JwtText(JwtPayload("12", ""));
  // A token without deviceId falls back to the context's own device id.
  EXPECT_EQ(derive_agent_key({"coder", "ctx-dev", no_device, std::nullopt}),
            (AgentKey{"ctx-dev", "coder"}));
  EXPECT_EQ(derive_agent_key(
                {"coder", "ctx-dev", JwtText(JwtPayload("1", "d-9", "cli")), std::nullopt}),
            (AgentKey{"d-9", "cli"}));
  EXPECT_EQ(derive_agent_key({"coder", std::nullopt, no_device, std::nullopt}), std::nullopt);
  EXPECT_EQ(derive_agent_key({"coder", std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(derive_agent_key({"coder", "", std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(derive_agent_key({"", "ctx-dev", std::nullopt, std::nullopt}), std::nullopt);
}

TEST(VexStartTest, EmptyBackendUrlStartsNothing) {
  ModuleLog();
  const size_t threads = ThreadCount();
  start_service(AgentIdentityConfig{});
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(Count("[vex] backend_url not configured, VEX integration disabled"), 1u);
  EXPECT_EQ(get_service(), nullptr);
}

// A loopback address where nothing listens.
std::string ClosedLoopbackUrl() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

TEST(VexStartTest, ServerDownIsRetriedWithGrowingAttemptNumbers) {
  ModuleLog();
  set_retry_wait_for_testing(std::chrono::milliseconds(1));
  start_service(Config(ClosedLoopbackUrl()));
  EXPECT_TRUE(WaitForLog(
      "[vex] failed to initialize VEX service (attempt 2): failed to create VEX client: "));
  EXPECT_EQ(
      Count("[vex] failed to initialize VEX service (attempt 1): failed to create VEX client: "),
      1u);
  EXPECT_EQ(get_service(), nullptr);
  stop_service();
  set_retry_wait_for_testing(std::nullopt);
}

// The host unloads the module library after stop: no thread may be left
// running its code, not even one waiting between attempts. Counted by name:
// gRPC's own threads come and go meanwhile.
TEST(VexStartTest, StopJoinsTheRetryThreadWaitingBetweenAttempts) {
  ModuleLog();
  const std::string url = ClosedLoopbackUrl();
  const std::string first_attempt = "[vex] failed to initialize VEX service (attempt 1): ";
  const size_t first_attempts = Count(first_attempt);

  start_service(Config(url));  // the real wait between attempts (10 s)
  ASSERT_TRUE(WaitForLog(first_attempt, first_attempts + 1));
  EXPECT_EQ(ThreadsNamed("vex-retry"), 1u);
  stop_service();

  EXPECT_EQ(ThreadsNamed("vex-retry"), 0u);
  EXPECT_EQ(get_service(), nullptr);
}

TEST(VexStartTest, ReachableServerIsPublishedOnceWithItsSubscription) {
  ModuleLog();
  FakeVexServer server;
  FakeVexServer::Answer quiet;
  quiet.finish_delay = FakeVexServer::kForever;
  server.Script(kNotifyPath, {quiet});
  start_service(Config(server.address()));
  ASSERT_TRUE(WaitForLog("[vex] VEX service initialized, backend_url=" + server.address()));
  EXPECT_TRUE(server.WaitForRequests(kNotifyPath, 1));
  EXPECT_EQ(Count("[vex] AgentNacAuthNotify subscription started"), 1u);
  auto first = get_service();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(get_service(), first);
}

// Stop takes the published service back and ends its open subscription:
// no call is left for gRPC to answer into the library once the host has
// unloaded it. A start after it publishes a new service.
TEST(VexStartTest, StopEndsThePublishedServiceAndItsSubscription) {
  ModuleLog();
  FakeVexServer server;
  FakeVexServer::Answer quiet;
  quiet.finish_delay = FakeVexServer::kForever;
  server.Script(kNotifyPath, {quiet});
  const std::string started = "[vex] VEX service initialized, backend_url=" + server.address();
  start_service(Config(server.address()));
  ASSERT_TRUE(WaitForLog(started));
  ASSERT_TRUE(server.WaitForRequests(kNotifyPath, 1));
  const std::weak_ptr<VexService> first = get_service();
  ASSERT_FALSE(first.expired());

  stop_service();
  EXPECT_EQ(get_service(), nullptr);
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(Eventually([&] { return server.connections() == 0; }));

  start_service(Config(server.address()));
  ASSERT_TRUE(WaitForLog(started, 2));
  EXPECT_TRUE(server.WaitForRequests(kNotifyPath, 2));
  EXPECT_NE(get_service(), nullptr);
  stop_service();
}

TEST(VexStartTest, StartupWaitIsAtLeastTenSeconds) {
  EXPECT_EQ(startup_wait(3), std::chrono::seconds(10));
  EXPECT_EQ(startup_wait(0), std::chrono::seconds(10));
  EXPECT_EQ(startup_wait(30), std::chrono::seconds(30));
}

}  // namespace
}  // namespace korva::vex
