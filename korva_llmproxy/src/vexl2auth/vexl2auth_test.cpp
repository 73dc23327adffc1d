// The binding with the layer-2 library built here, against a gateway on
// 127.0.0.1 (every test names its server: an empty server_ip would send to
// the machine's default gateway).
#include "vexl2auth/vexl2auth.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <vector>

#include "platform/RuntimeFolders.h"
#include "support/FakeDriverPort.h"
#include "support/FakeL2Gateway.h"
#include "support/ModuleLog.h"
#include "support/NetworkNamespace.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva::vexl2auth {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

Vexl2AuthConfig Config(uint16_t dst_port, const std::string& dll = KORVA_TEST_VEXL2AUTH) {
  Vexl2AuthConfig config;
  config.dll_name = dll;
  config.server_ip = "127.0.0.1";
  config.dst_port = dst_port;
  return config;
}

std::string Failure(const Vexl2AuthConfig& config) {
  EXPECT_EQ(Vexl2Auth::create(config, ""), nullptr);
  return ModuleLog().Last();
}

class Vexl2AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { ModuleLog().Clear(); }
};

TEST_F(Vexl2AuthTest, ServerIpIsTrimmedAndParsedStrictly) {
  struct Case {
    std::string text;
    std::variant<uint32_t, std::string> expected;
  };
  const Case cases[] = {
      {" 10.0.0.5 ", 0x0A000005u},
      {"\t10.0.0.5\n", 0x0A000005u},
      {"+1.2.3.4", 0x01020304u},
      {"010.0.0.1", 0x0A000001u},
      {"10.0.0", std::string("invalid IP address: 10.0.0")},
      {"10.0.0.256", std::string("invalid IP address: 256")},
      {"10.0.-1.5", std::string("invalid IP address: -1")},
      {"10..0.5", std::string("invalid IP address: ")},
      {"10.0.0.5.", std::string("invalid IP address: 10.0.0.5.")},
      {"++1.2.3.4", std::string("invalid IP address: ++1")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_server_address(c.text, nullptr), c.expected) << c.text;
  }
}

TEST_F(Vexl2AuthTest, ResultsMapToApprovedDeniedAndError) {
  const std::vector<std::optional<uint32_t>> results = {1, 0, std::nullopt, 2};
  std::atomic<size_t> next{0};
  FakeL2Gateway gateway([&](const FakeL2Gateway::Request&) { return results[next++]; });
  auto binding = Vexl2Auth::create(Config(gateway.port()), "");
  ASSERT_NE(binding, nullptr);
  EXPECT_TRUE(binding->auth_request(7, 9));
  EXPECT_FALSE(binding->auth_request(7, 10));
  EXPECT_FALSE(binding->auth_request(7, 11));  // no answer within the library's 5 s
  EXPECT_FALSE(binding->auth_request(7, 12));
  EXPECT_EQ(ModuleLog().Texts(), (std::vector<std::string>{
      "[vexl2auth] Attempting to load lib from: " KORVA_TEST_VEXL2AUTH,
      "[vexl2auth] Initialized: server_ip=127.0.0.1 dst_port=" + std::to_string(gateway.port()) +
          " src_port=" + std::to_string(binding->source_port()),
      "[vexl2auth] auth_request approved: agent_type_id=7 tool_id=9",
      "[vexl2auth] auth_request denied the tool call: agent_type_id=7 tool_id=10",
      "[vexl2auth] auth_request error result=-6 agent_type_id=7 tool_id=11",
      "[vexl2auth] auth_request error result=2 agent_type_id=7 tool_id=12"}));
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].source_port, binding->source_port());
  EXPECT_EQ(requests[0].first, 7);
  EXPECT_EQ(requests[0].second, 9);
}

TEST_F(Vexl2AuthTest, SourcePortIsTheSystemsOrAsConfigured) {
  FakeL2Gateway gateway([](const FakeL2Gateway::Request&) { return 1u; });
  auto chosen = Vexl2Auth::create(Config(gateway.port()), "");
  ASSERT_NE(chosen, nullptr);
  EXPECT_NE(chosen->source_port(), 0);
  EXPECT_EQ(chosen->server_address(), kLoopback);

  Vexl2AuthConfig fixed = Config(gateway.port());
  fixed.src_port = 40000;
  auto given = Vexl2Auth::create(fixed, "");
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(ModuleLog().Last(), "[vexl2auth] Initialized: server_ip=127.0.0.1 dst_port=" +
                                    std::to_string(gateway.port()) + " src_port=40000");
  EXPECT_TRUE(given->auth_request(1, 2));
  EXPECT_EQ(gateway.requests().back().source_port, 40000);
}

TEST_F(Vexl2AuthTest, ConcurrentRequestsGoOutOneAtATime) {
  FakeL2Gateway gateway([](const FakeL2Gateway::Request&) { return 1u; });
  auto binding = Vexl2Auth::create(Config(gateway.port()), "");
  ASSERT_NE(binding, nullptr);
  std::vector<std::future<bool>> calls;
  for (uint16_t tool = 0; tool < 8; ++tool) {
    calls.push_back(std::async(std::launch::async, [&, tool] {
      return binding->auth_request(3, tool);
    }));
  }
  for (auto& call : calls) EXPECT_TRUE(call.get());
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 8u);
  for (const auto& request : requests) EXPECT_EQ(request.source_port, binding->source_port());
}

TEST_F(Vexl2AuthTest, DisabledAndFailedSetUpsLeaveNoInstance) {
  Vexl2AuthConfig disabled = Config(1234);
  disabled.enabled = false;
  EXPECT_EQ(Failure(disabled),
            "[vexl2auth] disabled in policy, MCP tool call permission check skipped");
  Vexl2AuthConfig bad_ip = Config(1234);
  bad_ip.server_ip = "10.0.0";
  EXPECT_EQ(Failure(bad_ip), "[vexl2auth] Failed to initialize: invalid IP address: 10.0.0");
  Vexl2AuthConfig stub = Config(1234, KORVA_TEST_VEXL2AUTH_STUB);
  stub.auth_vundo_init = true;
  EXPECT_EQ(Failure(stub), "[vexl2auth] Failed to initialize: auth_vundo_init not exported by "
                           "vexl2auth.dll");
  Vexl2AuthConfig no_gateway = Config(1234, KORVA_TEST_VEXL2AUTH_STUB);
  no_gateway.server_ip = "  ";
  EXPECT_EQ(Failure(no_gateway),
            "[vexl2auth] Failed to initialize: default gateway unavailable (0)");
}

TEST_F(Vexl2AuthTest, LibraryIsSoughtInTheProductThenBesideTheProgram) {
  TempDir product;
  const std::string name = "libvexl2auth-" + std::to_string(getpid()) + ".so";
  const std::string beside = RuntimeFolders::ProgramRoot() + "/" + name;
  std::filesystem::copy_file(KORVA_TEST_VEXL2AUTH, beside);
  EXPECT_NE(Vexl2Auth::create(Config(1234, name), product.path()), nullptr);
  EXPECT_EQ(ModuleLog().Texts().front(), "[vexl2auth] Attempting to load lib from: " + beside);
  std::filesystem::copy_file(KORVA_TEST_VEXL2AUTH, product.Sub(name));
  EXPECT_EQ(resolve_library_path(product.path(), name), product.Sub(name));
  std::filesystem::remove(beside);

  ModuleLog().Clear();
  EXPECT_EQ(Vexl2Auth::create(Config(1234, "libnone.so"), product.path()), nullptr);
  const auto lines = ModuleLog().Texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[vexl2auth] Attempting to load lib from: libnone.so");
  EXPECT_EQ(lines[1].rfind("[vexl2auth] Failed to load libnone.so: ", 0), 0u) << lines[1];
}

TEST_F(Vexl2AuthTest, DriverRuleOnlyWhenAskedFor) {
  // Not asked: the library's export is never called (it would print).
  testing::internal::CaptureStdout();
  EXPECT_NE(Vexl2Auth::create(Config(1234), ""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  KORVA_REQUIRE_ROOT("the driver's system port");
  TempDir run;
  ScopedRuntimeFolders folders(run.path());
  Vexl2AuthConfig asked = Config(1234);
  asked.auth_vundo_init = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Failure(asked), "[vexl2auth] Failed to initialize: auth_vundo_init returned error: -7");
  testing::internal::GetCapturedStdout();

  FakeDriverPort driver(u"\\{62d97d19-86df-4b32-b235-29c17df4545c}");
  ASSERT_TRUE(driver.serving());
  ModuleLog().Clear();
  testing::internal::CaptureStdout();
  EXPECT_NE(Vexl2Auth::create(asked, ""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AuthzRules sent successfully\n");
  const auto lines = ModuleLog().Texts();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "[vexl2auth] Initializing vundo driver: server_ip=127.0.0.1 dst_port=1234");
  EXPECT_EQ(lines[2], "[vexl2auth] Vundo driver initialized successfully");
  ASSERT_EQ(driver.messages().size(), 1u);
  EXPECT_EQ(driver.messages()[0].size(), 744u);
}

TEST_F(Vexl2AuthTest, EmptyServerIpTakesTheDefaultGateway) {
  KORVA_REQUIRE_ROOT("a network namespace");
  ASSERT_TRUE(RunInNetworkNamespace([] {
    ASSERT_TRUE(RunIp("link add kin0 type veth peer name kin0-p"));
    ASSERT_TRUE(RunIp("link set kin0 up"));
    ASSERT_TRUE(RunIp("addr add 192.0.2.10/24 dev kin0"));
    ASSERT_TRUE(RunIp("route add default via 192.0.2.1 dev kin0"));
    Vexl2AuthConfig config = Config(1234);
    config.server_ip = "";
    auto binding = Vexl2Auth::create(config, "");
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(dotted(binding->server_address()), "192.0.2.1");
  }));
  EXPECT_EQ(ModuleLog().Last().rfind("[vexl2auth] Initialized: server_ip=192.0.2.1 dst_port=1234",
                                     0),
            0u);
}

TEST_F(Vexl2AuthTest, TheFirstInitOfTheProcessStays) {
  EXPECT_EQ(get_instance(), nullptr);
  Vexl2Auth::init(Config(1234), "");
  const std::shared_ptr<Vexl2Auth> first = get_instance();
  ASSERT_NE(first, nullptr);
  Vexl2AuthConfig disabled = Config(1234);
  disabled.enabled = false;
  Vexl2Auth::init(disabled, "");
  Vexl2Auth::init(Config(4321), "");
  EXPECT_EQ(get_instance(), first);
  EXPECT_EQ(get_instance()->destination_port(), 1234);
}

}  // namespace
}  // namespace korva::vexl2auth
