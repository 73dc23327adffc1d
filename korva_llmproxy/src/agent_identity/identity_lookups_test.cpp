// The process-wide identity context, the tracker callbacks and the lookup
// from a proxied connection to its agent. The context and the tracker cell
// are filled once per process; every test of this program is a process of
// its own, so each test offers its own first.
#include "agent_identity/identity_lookups.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "agent_identity/tracker_cell.h"
#include "platform/RuntimeFolders.h"
#include "agent_type_query.pb.h"
#include "ai_agent_iden/src/jwt_store.h"
#include "ai_agent_iden/src/network_info.h"
#include "support/FakeDriverPort.h"
#include "support/FakeVexServer.h"
#include "support/ModuleLog.h"
#include "support/JwtText.h"
#include "support/NetworkNamespace.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/SocketAddresses.h"
#include "support/TempDir.h"

namespace korva::agent_identity {
namespace {

using ai_agent_iden::agent_tracker::ProcessClassifier;
using Kind = IdentityKind::Kind;

constexpr char kTypePath[] = "/AgentTypeQuery.AgentTypeIdQueryService/AgentTypeIdQueryOper";

size_t Count(const std::string& text) { return ModuleLog().Count(text); }

IdentityManagerConfig Config(const std::string& storage_dir, const std::string& url = "") {
  IdentityManagerConfig config;
  config.storage_dir = storage_dir;
  config.backend_url = url;
  config.device_id = "dev-9";
  config.request_timeout_seconds = 3;
  return config;
}

// A record far from expiry holding `token`.
void StoreRecord(const std::string& storage_dir, const std::string& type, std::string token) {
  IdentityRecord record{std::move(token), int64_t{1} << 40, "a-1", type, 7, "d-1", "ann", "K"};
  ai_agent_iden::jwt_store::JwtStore(storage_dir).save_record(type, record);
}

class CoderClassifier : public ProcessClassifier {
 public:
  std::optional<std::string> agent_type(const std::string& executable,
                                        const std::string&) override {
    if (executable.substr(executable.find_last_of('/') + 1) == "agent-cli") return "coder";
    return std::nullopt;
  }
};

class IdentityLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override { ModuleLog(); }
  TempDir dir_;
};

TEST_F(IdentityLookupsTest, WithoutAManagerEveryAnswerIsEmpty) {
  std::ofstream(dir_.path() + "/file") << "x";
  offer_context(IdentityContext::create(Config(dir_.path() + "/file/sub")));
  EXPECT_EQ(LockedContext()->manager(), nullptr);
  EXPECT_EQ(resolve_identity("t").kind, Kind::kNone);
  EXPECT_EQ(Count("[vex] no identity available for agent type 't', bypassing as regular app"), 1u);
  on_agent_active("t");
  EXPECT_EQ(Count("[vex] agent_type_id_query failed for agent type 't': identity manager not "
                  "available"),
            1u);
  EXPECT_EQ(cached_identity_record("t"), std::nullopt);
  EXPECT_EQ(verified_agent_type_id("t"), std::nullopt);
  EXPECT_EQ(LockedContext()->start_background_retry(), "identity manager not available");
  const vex::AgentIdentityInfo info = identity_for_agent_type("t");
  EXPECT_EQ(info.agent_type, "t");
  EXPECT_FALSE(info.device_id || info.jwt_token || info.agent_type_id);
}

TEST_F(IdentityLookupsTest, TheFirstOfferedContextStays) {
  AgentIdentityConfig first;
  first.storage_dir = dir_.Sub("first");
  first.backend_url = "127.0.0.1:1";
  AgentIdentityConfig second;
  second.storage_dir = dir_.Sub("second");
  second.backend_url = "127.0.0.1:2";
  offer_context(IdentityContext::from_config(first));
  offer_context(IdentityContext::from_config(second));
  const AiAgentIdentityManager* manager = LockedContext()->manager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->config().storage_dir, first.storage_dir);
  EXPECT_EQ(manager->config().backend_url, "127.0.0.1:1");
}

TEST_F(IdentityLookupsTest, WithoutAStorageFolderTheKeyGoesToTheStateFolder) {
  ScopedRuntimeFolders folders(dir_.Sub("runtime"));
  AgentIdentityConfig config;
  config.backend_url = "127.0.0.1:1";
  offer_context(IdentityContext::from_config(config));
  const AiAgentIdentityManager* manager = LockedContext()->manager();
  ASSERT_NE(manager, nullptr);
  const std::string folder = RuntimeFolders::StateDir() + "/llmproxy/identity";
  EXPECT_EQ(manager->config().storage_dir, folder);
  EXPECT_TRUE(std::filesystem::exists(folder + "/device_keypair.pem"));
}

TEST_F(IdentityLookupsTest, VerifiedRecordGivesTokenDeviceAndTypeId) {
  StoreRecord(dir_.path(), "coder", JwtText(JwtPayload("7")));
  StoreRecord(dir_.path(), "blank", "");
  offer_context(IdentityContext::create(Config(dir_.path())));
  EXPECT_EQ(resolve_identity("coder").kind, Kind::kVerified);
  EXPECT_EQ(Count("[vex] verified identity resolved for agent type 'coder'"), 1u);
  EXPECT_EQ(verified_agent_type_id("coder"), 7);

  const vex::AgentIdentityInfo info = identity_for_agent_type("coder");
  EXPECT_EQ(info.device_id, "d-1");
  EXPECT_EQ(info.jwt_token, JwtText(JwtPayload("7")));
  EXPECT_EQ(info.agent_type_id, 7);
  // An empty token is no token, and gives neither device nor type id.
  const vex::AgentIdentityInfo blank = identity_for_agent_type("blank");
  EXPECT_FALSE(blank.jwt_token || blank.device_id || blank.agent_type_id);
}

// A claim out of range takes the type id (and, without a usable key, the
// device id) from the unverified identity.
TEST_F(IdentityLookupsTest, TypeIdClaimOutOfRangeFallsBackToTheUnverifiedIdentity) {
  if (geteuid() == 0) {
    ASSERT_TRUE(EnterNetworkWithDefaultRoute());
  } else if (std::holds_alternative<ai_agent_iden::IdentityError>(
                 ai_agent_iden::network_info::get_network_info())) {
    GTEST_SKIP() << "no default route here; as root the test makes its own";
  }
  FakeVexServer server;
  AgentTypeQuery::AgentTypeIdQueryRsp rsp;
  rsp.add_rsp_list()->set_agent_type_id(12);
  server.Script(kTypePath, {{{FakeVexServer::Bytes(rsp)}}});
  StoreRecord(dir_.path(), "coder", JwtText(JwtPayload("70000", "")));
  offer_context(IdentityContext::create(Config(dir_.path(), server.address())));

  on_agent_active("coder");  // verified, and asks for the type id once
  EXPECT_EQ(Count("[vex] newly active agent type 'coder' has verified identity"), 1u);
  EXPECT_EQ(Count("[vex] agent_type_id_query completed for agent type 'coder'"), 1u);
  const vex::AgentIdentityInfo info = identity_for_agent_type("coder");
  EXPECT_EQ(info.agent_type_id, 12);
  EXPECT_EQ(info.device_id, "dev-9");
  EXPECT_TRUE(info.jwt_token);
}

TEST_F(IdentityLookupsTest, ClientLookupGoesThroughDriverAndTracker) {
  KORVA_REQUIRE_ROOT("the driver's port");
  ScopedRuntimeFolders folders(dir_.path());
  FakeDriverPort driver(u"\\{62d97d19-86df-4b32-b235-29c17df4545c}");
  ASSERT_TRUE(driver.serving());
  const uint32_t agent_pid = static_cast<uint32_t>(getpid());
  std::atomic<uint32_t> answered_pid{agent_pid};
  driver.AnswerWith([&](const std::vector<uint8_t>&) {
    std::vector<uint8_t> output(24, 0);
    const uint32_t pid = answered_pid.load();
    std::memcpy(output.data(), &pid, sizeof pid);
    return FakeDriverPort::Answer{STATUS_SUCCESS, output};
  });
  StoreRecord(dir_.Sub("state"), "coder", JwtText(JwtPayload("7")));
  offer_context(IdentityContext::create(Config(dir_.Sub("state"))));
  const sockaddr_in client = Ipv4Endpoint("127.0.0.1", 40123);
  const sockaddr* address = reinterpret_cast<const sockaddr*>(&client);

  EXPECT_EQ(identity_for_client(nullptr), std::nullopt);
  EXPECT_EQ(identity_for_client(address), std::nullopt);  // no tracker yet
  EXPECT_EQ(Count("[agent_identity] get_pid_by_source: resolved original process pid=" +
                  std::to_string(agent_pid) + " for client=127.0.0.1:40123"),
            1u);

  auto tracker = std::make_shared<AgentTracker>(std::make_unique<CoderClassifier>());
  tracker->set_callbacks({resolve_identity, on_agent_active, cached_identity_record,
                          verified_agent_type_id});
  ASSERT_EQ(tracker->on_process_created({"agent-cli", "/opt/t/agent-cli", "", agent_pid, 1}).flags,
            0x13u);
  ASSERT_TRUE(offer_tracker(tracker));
  EXPECT_FALSE(offer_tracker(std::make_shared<AgentTracker>(std::make_unique<CoderClassifier>())));

  const std::optional<vex::AgentIdentityInfo> info = identity_for_client(address);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->agent_type, "coder");
  EXPECT_EQ(info->device_id, "d-1");
  EXPECT_EQ(info->jwt_token, JwtText(JwtPayload("7")));
  EXPECT_EQ(info->agent_type_id, 7);

  answered_pid = agent_pid + 100000;  // a process the tracker does not know
  EXPECT_EQ(identity_for_client(address), std::nullopt);
}

}  // namespace
}  // namespace korva::agent_identity
