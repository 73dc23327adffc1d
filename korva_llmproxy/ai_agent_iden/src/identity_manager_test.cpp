#include "ai_agent_iden/src/identity_manager.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_info_query.pb.h"
#include "agent_type_query.pb.h"
#include "ai_agent_iden/src/network_info.h"
#include "support/Eventually.h"
#include "support/FakeVexServer.h"
#include "support/JwtText.h"
#include "support/NetworkNamespace.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"
#include "support/VexLogRecorder.h"

namespace korva::ai_agent_iden::identity_manager {
namespace {

using vex_client::log::Level;
using Kind = IdentityKind::Kind;

constexpr char kInfoPath[] = "/AgentInfoQuery.AgentInfoQueryService/AgentInfoQueryOper";
constexpr char kTypePath[] = "/AgentTypeQuery.AgentTypeIdQueryService/AgentTypeIdQueryOper";
// The tokens of JwtPayload expire at 1700003600.
constexpr int64_t kNow = 1700000000;

FakeVexServer::Answer InfoAnswer(uint64_t code, const std::string& jwt, const std::string& msg) {
  AgentInfoQuery::AgentInfoQueryRsp rsp;
  auto* result = rsp.add_rsp_list();
  result->set_code(code);
  result->set_msg(msg);
  result->set_jwt_data(jwt);
  return {{FakeVexServer::Bytes(rsp)}};
}

FakeVexServer::Answer Token(const std::string& type_id = "7") {
  return InfoAnswer(0, JwtText(JwtPayload(type_id)), "ok");
}

FakeVexServer::Answer TypeAnswer(std::vector<std::pair<int32_t, uint32_t>> results) {
  AgentTypeQuery::AgentTypeIdQueryRsp rsp;
  for (const auto& [code, id] : results) {
    auto* result = rsp.add_rsp_list();
    result->set_code(code);
    result->set_agent_type_id(id);
    result->set_msg(code == 0 ? "ok" : "no");
  }
  return {{FakeVexServer::Bytes(rsp)}};
}

FakeVexServer::Answer Failing() {
  return {{}, grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")};
}

// Registration reports the machine's address and MAC address: as root each
// test runs in a network namespace of its own that has them.
class IdentityManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = &VexLogRecorder::Fresh();
    if (geteuid() == 0) {
      ASSERT_TRUE(EnterNetworkWithDefaultRoute());
    } else if (std::holds_alternative<IdentityError>(network_info::get_network_info())) {
      GTEST_SKIP() << "no default route here; as root the test makes its own";
    }
    server_ = std::make_unique<FakeVexServer>();
  }
  void TearDown() override { set_retry_interval_for_testing(std::nullopt); }

  IdentityManagerConfig Config() {
    IdentityManagerConfig config;
    config.backend_url = server_->address();
    config.storage_dir = dir_.path();
    config.device_id = "dev-1";
    config.request_timeout_seconds = 3;
    config.renew_before_expiry_seconds = 60;
    return config;
  }

  std::unique_ptr<AiAgentIdentityManager> Make(IdentityManagerConfig config,
                                               int64_t now = kNow) {
    auto made = AiAgentIdentityManager::create(std::move(config), [now] { return now; });
    if (auto* error = std::get_if<IdentityError>(&made)) {
      ADD_FAILURE() << error->display();
      return nullptr;
    }
    return std::get<std::unique_ptr<AiAgentIdentityManager>>(std::move(made));
  }
  std::unique_ptr<AiAgentIdentityManager> Make() { return Make(Config()); }

  size_t Calls(const std::string& path) const {
    size_t n = 0;
    for (const auto& request : server_->requests()) n += request.path == path;
    return n;
  }
  size_t AllCalls() const { return server_->requests().size(); }

  void StoreRecord(const std::string& type, int64_t expires_at) {
    IdentityRecord record{JwtText(JwtPayload("7")), expires_at, "a-1", type, 7, "d-1", "ann", "K"};
    ASSERT_FALSE(std::holds_alternative<IdentityError>(
        jwt_store::JwtStore(dir_.path()).save_record(type, record)));
  }

  TempDir dir_;
  VexLogRecorder* log_ = nullptr;
  std::unique_ptr<FakeVexServer> server_;
};

TEST_F(IdentityManagerTest, RegistrationIsVerifiedStoredAndThenAnsweredFromMemory) {
  server_->Script(kInfoPath, {Token()});
  server_->Script(kTypePath, {TypeAnswer({{0, 7}})});
  auto manager = Make();
  EXPECT_EQ(manager->get_identity("coder", "ann"), (IdentityKind{Kind::kVerified, 0}));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/identities/coder.json"));
  ASSERT_TRUE(manager->cached_record("coder"));
  EXPECT_EQ(manager->cached_record("coder")->agent_type_id, 7);

  const size_t calls = AllCalls();
  EXPECT_EQ(manager->get_identity("coder", "ann"), (IdentityKind{Kind::kVerified, 0}));
  EXPECT_EQ(AllCalls(), calls);

  AgentInfoQuery::AgentInfoQueryReq sent;
  sent.ParseFromString(server_->requests()[0].body);
  const auto& param = sent.param_list(0);
  EXPECT_EQ(param.agent_type(), "coder");
  EXPECT_EQ(param.user_name(), "ann");
  EXPECT_EQ(param.device_id(), "dev-1");
  EXPECT_FALSE(param.device_pub_key().empty());
  if (geteuid() == 0) {
    EXPECT_EQ(param.ip_address(), "192.0.2.10");
    EXPECT_EQ(param.mac_address(), "02-00-00-00-00-07");
  }
  AgentTypeQuery::AgentTypeIdQueryReq type_query;
  type_query.ParseFromString(server_->requests()[1].body);
  EXPECT_EQ(type_query.param_list(0).host_name(), host_name());
}

TEST_F(IdentityManagerTest, CurrentStoredRecordIsVerifiedWithoutACall) {
  auto manager = Make();
  StoreRecord("coder", kNow + 7200);
  EXPECT_FALSE(manager->cached_record("coder"));
  EXPECT_EQ(manager->get_identity("coder", "ann").kind, Kind::kVerified);
  EXPECT_TRUE(manager->cached_record("coder"));
  EXPECT_EQ(AllCalls(), 0u);
}

TEST_F(IdentityManagerTest, RecordIsCurrentOnlyBeyondTheRenewalMargin) {
  server_->Script(kInfoPath, {InfoAnswer(5, "", "refused")});
  server_->Script(kTypePath, {TypeAnswer({{0, 5}})});
  StoreRecord("coder", kNow + 60);
  // expires_at == now + renew: registers again (refused here, so the type id).
  EXPECT_EQ(Make(Config(), kNow)->get_identity("coder", "ann"),
            (IdentityKind{Kind::kUnverified, 5}));
  EXPECT_EQ(Calls(kInfoPath), 1u);
  // One second more: current.
  EXPECT_EQ(Make(Config(), kNow - 1)->get_identity("coder", "ann").kind, Kind::kVerified);
  EXPECT_EQ(Calls(kInfoPath), 1u);
}

TEST_F(IdentityManagerTest, RefusalFallsBackToTheFirstTypeIdOfCodeZero) {
  server_->Script(kInfoPath, {InfoAnswer(3, "", "refused")});
  server_->Script(kTypePath, {TypeAnswer({{3, 9}, {0, 7}})});
  auto manager = Make();
  EXPECT_EQ(manager->get_identity("coder", "ann"), (IdentityKind{Kind::kUnverified, 7}));
  EXPECT_EQ(manager->unverified_type_id("coder"), 7);
  EXPECT_EQ(manager->unverified_device_id("coder"), "dev-1");
  EXPECT_EQ(log_->Count(Level::Warn, "VEX refused to issue identity for agent type 'coder', "
                                     "falling back to agent_type_id_query"),
            1u);
  EXPECT_EQ(log_->Count(Level::Info, "Resolved unverified identity for agent type 'coder': "
                                     "agent_type_id=7"),
            1u);
}

TEST_F(IdentityManagerTest, TypeIdOutOfRangeBypassesForGood) {
  server_->Script(kInfoPath, {InfoAnswer(3, "", "refused")});
  server_->Script(kTypePath, {TypeAnswer({{0, 70000}})});
  auto manager = Make();
  EXPECT_EQ(manager->get_identity("coder", "ann").kind, Kind::kNone);
  EXPECT_EQ(log_->Count(Level::Warn, "agent_type_id_query failed for agent type 'coder', "
                                     "bypassing as regular app"),
            1u);
  const size_t calls = AllCalls();
  EXPECT_EQ(manager->get_identity("coder", "ann").kind, Kind::kNone);
  EXPECT_EQ(AllCalls(), calls);
}

TEST_F(IdentityManagerTest, EmptyTokenCountsAsARefusal) {
  server_->Script(kInfoPath, {InfoAnswer(0, "", "no token for you")});
  server_->Script(kTypePath, {TypeAnswer({{0, 4}})});
  auto manager = Make();
  EXPECT_EQ(manager->get_identity("coder", "ann"), (IdentityKind{Kind::kUnverified, 4}));
  EXPECT_EQ(log_->Count(Level::Warn, "VEX refused to issue identity for agent type 'coder', "
                                     "falling back to agent_type_id_query"),
            1u);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/identities/coder.json"));
}

TEST_F(IdentityManagerTest, UnreachableServerQueuesTypesUntilABackgroundPassReachesIt) {
  // The token arrives but the type-id query fails: unreachable.
  server_->Script(kInfoPath, {Token()});
  server_->Script(kTypePath, {Failing(), TypeAnswer({{0, 7}})});
  auto manager = Make();
  EXPECT_EQ(manager->get_identity("coder", "ann").kind, Kind::kNone);
  EXPECT_TRUE(log_->WaitFor(Level::Warn, "VEX backend unreachable (gRPC error: "));
  EXPECT_FALSE(manager->cached_record("coder"));

  // While unreachable a new type is queued without a call.
  const size_t calls = AllCalls();
  EXPECT_EQ(manager->get_identity("writer", "ann").kind, Kind::kNone);
  EXPECT_EQ(manager->get_identity("coder", "ann").kind, Kind::kNone);
  EXPECT_EQ(AllCalls(), calls);
  EXPECT_EQ(log_->Count(Level::Warn, "VEX backend unreachable, bypassing agent type 'writer' and "
                                     "scheduling background retry"),
            1u);

  set_retry_interval_for_testing(std::chrono::milliseconds(10));
  manager->start_background_retry();
  ASSERT_TRUE(log_->WaitFor(Level::Info, "Background retry: registered identity for agent type",
                            2));
  manager->stop();
  EXPECT_EQ(manager->get_identity("coder", "ann").kind, Kind::kVerified);
  EXPECT_EQ(manager->get_identity("writer", "ann").kind, Kind::kVerified);
  // Reachable again: a new type asks the server at once.
  const size_t before = Calls(kInfoPath);
  EXPECT_EQ(manager->get_identity("third", "ann").kind, Kind::kVerified);
  EXPECT_EQ(Calls(kInfoPath), before + 1);
}

TEST_F(IdentityManagerTest, SkippedRegistrationNeverAsksForAgentInformation) {
  server_->Script(kTypePath, {Failing(), TypeAnswer({{0, 6}})});
  IdentityManagerConfig config = Config();
  config.skip_agent_registration = true;
  auto manager = Make(config);
  EXPECT_EQ(manager->get_identity("coder", "ann").kind, Kind::kNone);  // type id failed
  manager->on_agent_active("writer", "ann");
  EXPECT_EQ(manager->get_identity("writer", "ann"), (IdentityKind{Kind::kUnverified, 6}));
  EXPECT_EQ(Calls(kInfoPath), 0u);
  EXPECT_EQ(log_->Count(Level::Warn, "skip_agent_registration enabled, skipping agent_info_query "
                                     "for agent type 'coder', resolving type id only"),
            1u);
}

TEST_F(IdentityManagerTest, SecondAnnouncementOfATypeMakesNoCall) {
  server_->Script(kTypePath, {TypeAnswer({{0, 7}})});
  auto manager = Make();
  testing::internal::CaptureStderr();
  manager->on_agent_active("coder", "ann");
  manager->on_agent_active("coder", "ann");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Calls(kTypePath), 1u);
  EXPECT_EQ(manager->unverified_type_id("coder"), 7);
  const std::string active = "Active AI agent detected: agent_type='coder', user='ann'";
  EXPECT_NE(err.find(active), std::string::npos) << err;
  EXPECT_EQ(err.find(active), err.rfind(active)) << err;
  // The line also reaches the log front, and with it the module's log.
  EXPECT_EQ(log_->Count(Level::Info, active), 1u);
  EXPECT_EQ(log_->Count(Level::Debug, "Agent type id already queried for 'coder', skipping"), 1u);
}

TEST_F(IdentityManagerTest, DeviceIdIsBackfilledOnlyWhenNoneIsConfigured) {
  auto configured = Make();
  configured->backfill_device_id("from-watchkin");
  EXPECT_EQ(configured->config().device_id, "dev-1");

  IdentityManagerConfig config = Config();
  config.device_id.clear();
  auto blank = Make(config);
  blank->backfill_device_id("");
  EXPECT_EQ(blank->config().device_id, "");
  blank->backfill_device_id("from-watchkin");
  EXPECT_EQ(blank->config().device_id, "from-watchkin");
  EXPECT_EQ(log_->Count(Level::Info, "device_id backfilled from watchkin"), 1u);
}

// Counted by name: gRPC's own threads come and go meanwhile.
TEST_F(IdentityManagerTest, StopJoinsTheRetryThread) {
  auto manager = Make();
  manager->start_background_retry();
  manager->start_background_retry();  // one thread at most
  EXPECT_TRUE(Eventually([] { return ThreadsNamed("identity-retry") == 1; }));
  manager->stop();
  EXPECT_EQ(ThreadsNamed("identity-retry"), 0u);
}

// Without a backend_url the access-management client is off: no type gets
// an identity, nothing is asked, queued or retried.
TEST_F(IdentityManagerTest, WithoutABackendUrlNothingIsAskedOrRetried) {
  IdentityManagerConfig config = Config();
  config.backend_url.clear();
  auto manager = Make(config);
  const size_t before = ThreadCount();
  manager->start_background_retry();
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(manager->get_identity("coder", "ann").kind, Kind::kNone);
  EXPECT_EQ(manager->get_identity("coder", "ann").kind, Kind::kNone);
  EXPECT_EQ(AllCalls(), 0u);
  EXPECT_EQ(log_->Count(Level::Warn, "VEX backend unreachable, bypassing agent type 'coder' and "
                                     "scheduling background retry"),
            0u);
  manager->stop();
}

TEST(IdentityManagerSettingsTest, RetryIntervalIsTheTimeoutButAtLeastOneSecond) {
  EXPECT_EQ(retry_interval(0), std::chrono::seconds(1));
  EXPECT_EQ(retry_interval(1), std::chrono::seconds(1));
  EXPECT_EQ(retry_interval(10), std::chrono::seconds(10));
}

TEST(IdentityManagerSettingsTest, UncreatableStorageFolderFails) {
  TempDir dir;
  std::ofstream(dir.path() + "/file") << "x";
  IdentityManagerConfig config;
  config.storage_dir = dir.path() + "/file/sub";
  auto made = AiAgentIdentityManager::create(config);
  ASSERT_TRUE(std::holds_alternative<IdentityError>(made));
  EXPECT_EQ(std::get<IdentityError>(made).kind, IdentityError::Kind::kIo);
}

}  // namespace
}  // namespace korva::ai_agent_iden::identity_manager
