// The proxy module's lifecycle against a recording host and recording
// services, on ports picked at run time: its start order, the listener and
// the dashboard, the events that switch them, the root-CA answers, policy
// updates and stop.
#include "handler/proxy_module.h"


#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "korva/callback_slot.h"
#include "korva/module_callback.h"
#include "korva/module_context.h"
#include "proxy/korva_cert.h"
#include "support/Eventually.h"
#include "support/FakeModuleHost.h"
#include "support/HostLines.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackPorts.h"
#include "support/OtherAccountClients.h"
#include "support/RecordingModuleServices.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"

namespace korva::handler {
namespace {

struct Ports {
  uint16_t start;
  uint16_t end;
  uint16_t dashboard;
};

// A free range of three proxy ports and a dashboard port behind it.
Ports FreePorts() {
  const int first = FreePortRange(4);
  return {static_cast<uint16_t>(first), static_cast<uint16_t>(first + 2),
          static_cast<uint16_t>(first + 3)};
}

std::string PolicyText(const Ports& ports, bool auto_start = true) {
  return R"({"proxy": {"port_start": )" + std::to_string(ports.start) +
         R"(, "port_end": )" + std::to_string(ports.end) + R"(, "auto_start": )" +
         (auto_start ? "true" : "false") + R"(}, "dashboard": {"port": )" +
         std::to_string(ports.dashboard) + R"(}, "agent_identity": {"watchkin": "libw.so"},
         "product_path": "/opt/korva"})";
}

class ProxyModuleTest : public testing::Test {
 protected:
  ProxyModuleTest()
      : context_(std::make_shared<CallbackSlot>(std::make_shared<ModuleCallback>(&host_, "llm"))) {
  }
  ~ProxyModuleTest() override { module_->stop(context_); }

  std::vector<std::string> Texts() const { return lines_.Texts(); }
  std::vector<std::string> TextsFrom(const std::string& first) const {
    return lines_.TextsFrom(first);
  }
  size_t Count(const std::string& text) const { return lines_.Count(text); }
  bool WaitFor(const std::string& text, size_t count = 1) const {
    return lines_.WaitFor(text, count);
  }
  // The port the listener came up on (which port of the range was free
  // varies: other tests take ports too); 0 when it never came.
  uint16_t Listening(size_t nth = 1) const {
    const uint16_t port = lines_.WaitForPort("Proxy server started on port ", nth);
    if (port == 0) ADD_FAILURE() << "no listener\n" << lines_.Dump();
    return port;
  }
  void Event(const std::string& name, std::string data = {}) {
    module_->on_event(context_, "llm", name, std::move(data));
  }
  void Start(const std::string& policy) {
    module_->init(context_, "llm", policy);
    module_->start(context_);
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  FakeModuleHost host_;
  HostLines lines_{host_, "llm"};
  ModuleContext context_;
  std::shared_ptr<RecordingModuleServices> services_ =
      std::make_shared<RecordingModuleServices>();
  std::shared_ptr<ProxyModule> module_ = std::make_shared<ProxyModule>(services_);
};

TEST_F(ProxyModuleTest, StartRunsServicesInOrderAndServesTheListenerAndTheDashboard) {
  const Ports ports = FreePorts();
  const size_t threads_before = ThreadCount();
  Start(PolicyText(ports));
  const std::string dashboard_line = "Dashboard server started on port " +
                                     std::to_string(ports.dashboard);
  ASSERT_TRUE(WaitFor(dashboard_line)) << lines_.Dump();
  const uint16_t listening = Listening();
  ASSERT_NE(listening, 0);
  const std::string port = std::to_string(listening);
  EXPECT_EQ(TextsFrom("Module is running"),
            (std::vector<std::string>{
                "[llm] Module is running", "[llm] Starting main control loop...",
                "[llm] Init Root Ca", "[llm] Starting AI agent identity manager...",
                "[llm] AI agent identity manager started successfully",
                "[llm] Feature enabled, starting proxy server...",
                "[llm] Proxy listening on 127.0.0.1:" + port,
                "[llm] Proxy server started on port " + port, "[llm] " + dashboard_line}));
  EXPECT_EQ(services_->calls(),
            (std::vector<std::string>{"set_global_callback", "init_identity_manager",
                                      "start_vex_service", "init_vexl2auth /opt/korva",
                                      "start_agent_identity libw.so"}));
  // The root-CA request went out, posted.
  ASSERT_EQ(host_.held().size(), 1u);
  EXPECT_STREQ(host_.held()[0].payload->GetMsgId(), korva_cert::kGenerateRootCaCommand);

  LoopbackClient client(listening);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Exchange("ping"), "ping");
  EXPECT_EQ(Count("Accepted connection from: 127.0.0.1:" + std::to_string(client.local_port())),
            1u);
  // The start line is written once the dashboard listens.
  EXPECT_NE(HttpGet(ports.dashboard, "/health").find(R"({"status":"ok"})"), std::string::npos);

  module_->stop(context_);
  // The loop may or may not read the Shutdown before the runtime ends it.
  std::vector<std::string> stop_lines = TextsFrom("Module is shutting down");
  std::erase(stop_lines, "[llm] Shutdown command received, exiting main loop");
  EXPECT_EQ(stop_lines, (std::vector<std::string>{"[llm] Module is shutting down",
                                                  "[llm] Stopping AI agent identity manager...",
                                                  "[llm] Waiting for runtime to shutdown",
                                                  "[llm] Module shutdown completed"}));
  const std::vector<std::string> calls = services_->calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3], "stop_vex_service");
  EXPECT_EQ(calls[calls.size() - 2], "stop_agent_identity");
  // Last, once nothing of the run is left to log.
  EXPECT_EQ(calls.back(), "clear_global_callback");
  EXPECT_EQ(ThreadCount(), threads_before);
  EXPECT_FALSE(LoopbackClient(listening).connected());
  EXPECT_FALSE(LoopbackClient(ports.dashboard).connected());

  // Events after stop find no loop.
  const size_t lines = host_.lines().size();
  Event("FEATURE_ON");
  EXPECT_EQ(TextsFrom("Received event - Target: llm, ID: FEATURE_ON").size(), 2u);
  EXPECT_EQ(host_.lines().size(), lines + 2);
  EXPECT_FALSE(LoopbackClient(listening).connected());
}

TEST_F(ProxyModuleTest, TheListenerTakesTheNextFreePortOfTheRange) {
  const Ports ports = FreePorts();
  PortBlocker held(ports.start);
  ASSERT_EQ(held.port(), ports.start);
  Start(PolicyText(ports));
  const uint16_t listening = Listening();
  EXPECT_GT(listening, ports.start);
  EXPECT_LE(listening, ports.end);
}

// Another program may hold every port of the range (any account can bind
// loopback ports): the proxy then listens on a free port the kernel gives,
// says so, and the dashboard starts all the same.
TEST_F(ProxyModuleTest, WithEveryPortOfTheRangeTakenTheProxyListensOnAFreePort) {
  const Ports ports = FreePorts();
  PortBlocker first(ports.start), second(ports.start + 1), third(ports.end);
  Start(PolicyText(ports));
  ASSERT_TRUE(WaitFor("Dashboard server started on port " + std::to_string(ports.dashboard)));
  const uint16_t listening = Listening();
  ASSERT_NE(listening, 0);
  EXPECT_TRUE(listening < ports.start || listening > ports.end) << listening;
  EXPECT_EQ(Count("No available port in range " + std::to_string(ports.start) + "-" +
                  std::to_string(ports.end) + ": the proxy listens on port " +
                  std::to_string(listening) + " instead"),
            1u)
      << lines_.Dump();
  EXPECT_EQ(LoopbackClient(listening).Exchange("on"), "on");
  EXPECT_TRUE(Eventually(
      [&] { return HttpGet(ports.dashboard, "/health").find("ok") != std::string::npos; }));
}

// The dashboard's port held by another program: the failure names the
// holder, once, the listener serves meanwhile, and the dashboard starts as
// soon as the port is free.
TEST_F(ProxyModuleTest, WithTheDashboardPortTakenTheDashboardWaitsForItAndTheListenerServes) {
  const Ports ports = FreePorts();
  auto taken = std::make_unique<PortBlocker>(ports.dashboard);
  ASSERT_EQ(taken->port(), ports.dashboard);
  Start(PolicyText(ports));
  const std::string port = std::to_string(ports.dashboard);
  const std::string failure = "Dashboard server failed on port " + port +
                              ": Address already in use (held by uid " +
                              std::to_string(getuid()) + ", pid " + std::to_string(getpid()) +
                              "); trying again until it is free";
  ASSERT_TRUE(WaitFor(failure)) << lines_.Dump();
  const uint16_t listening = Listening();
  ASSERT_NE(listening, 0);
  LoopbackClient client(listening);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Exchange("on"), "on");
  EXPECT_EQ(Count("Dashboard server started on port " + port), 0u);
  taken.reset();
  EXPECT_TRUE(WaitFor("Dashboard server started on port " + port)) << lines_.Dump();
  EXPECT_TRUE(Eventually(
      [&] { return HttpGet(ports.dashboard, "/health").find("ok") != std::string::npos; }));
  EXPECT_EQ(Count(failure), 1u);
}

TEST_F(ProxyModuleTest, WithoutAutoStartEventsSwitchTheListener) {
  const Ports ports = FreePorts();
  Start(PolicyText(ports, false));
  ASSERT_TRUE(WaitFor("Feature disabled, waiting for enable signal..."));
  for (uint16_t port = ports.start; port <= ports.dashboard; ++port) {
    EXPECT_FALSE(LoopbackClient(port).connected()) << port;
  }

  Event("FEATURE_ON");
  Event("PROXY_ENABLE");
  const uint16_t listening = lines_.WaitForPort("Proxy server restarted on port ");
  ASSERT_NE(listening, 0);
  LoopbackClient before(listening);
  ASSERT_TRUE(before.connected());
  EXPECT_EQ(before.Exchange("one"), "one");

  // An event name in another case is not the enable event.
  Event("proxy_enable");
  Event("PROXY_DISABLE");
  ASSERT_TRUE(WaitFor("Proxy and dashboard servers stopped"));
  EXPECT_EQ(Count("Enable command received, starting proxy..."), 1u);
  EXPECT_EQ(Count("Received enable event"), 2u);
  EXPECT_EQ(Count("Received event - Target: llm, ID: proxy_enable"), 1u);
  EXPECT_EQ(Count("Dashboard server started on port " + std::to_string(ports.dashboard)), 0u);
  EXPECT_FALSE(LoopbackClient(listening).connected());
  EXPECT_EQ(before.Exchange("two"), "two");
}

TEST_F(ProxyModuleTest, DisableAlsoStopsTheDashboard) {
  const Ports ports = FreePorts();
  Start(PolicyText(ports));
  const uint16_t listening = Listening();
  ASSERT_NE(listening, 0);
  ASSERT_TRUE(Eventually([&] { return LoopbackClient(ports.dashboard).connected(); }));
  Event("FEATURE_OFF");
  ASSERT_TRUE(WaitFor("Proxy and dashboard servers stopped"));
  EXPECT_TRUE(Eventually([&] { return !LoopbackClient(ports.dashboard).connected(); }));
  EXPECT_FALSE(LoopbackClient(listening).connected());

  // The enable brings back both, the dashboard on its own port again.
  Event("FEATURE_ON");
  ASSERT_NE(lines_.WaitForPort("Proxy server restarted on port "), 0);
  const std::string started = "Dashboard server started on port " + std::to_string(ports.dashboard);
  ASSERT_TRUE(WaitFor(started, 2)) << lines_.Dump();
  EXPECT_TRUE(LoopbackClient(ports.dashboard).connected());
  // A second disable and enable do the same.
  Event("PROXY_DISABLE");
  ASSERT_TRUE(Eventually([&] { return !LoopbackClient(ports.dashboard).connected(); }));
  Event("PROXY_ENABLE");
  ASSERT_TRUE(WaitFor(started, 3)) << lines_.Dump();
  EXPECT_TRUE(LoopbackClient(ports.dashboard).connected());
}

// The driver's redirect rules are told the port the listener bound, after
// it binds, and told again when it closes and when it comes up elsewhere.
TEST_F(ProxyModuleTest, TheRedirectRulesFollowTheListener) {
  const Ports ports = FreePorts();
  Start(PolicyText(ports));
  const uint16_t first = Listening();
  ASSERT_NE(first, 0);
  EXPECT_EQ(services_->listener_ports(), std::vector<uint16_t>{first});

  Event("PROXY_DISABLE");
  ASSERT_TRUE(WaitFor("Proxy and dashboard servers stopped"));
  EXPECT_EQ(services_->listener_ports(), (std::vector<uint16_t>{first, 0}));

  PortBlocker held(first);
  ASSERT_EQ(held.port(), first);
  Event("PROXY_ENABLE");
  const uint16_t moved = lines_.WaitForPort("Proxy server restarted on port ");
  ASSERT_NE(moved, 0);
  EXPECT_NE(moved, first);
  EXPECT_EQ(services_->listener_ports(), (std::vector<uint16_t>{first, 0, moved}));
}

TEST_F(ProxyModuleTest, RootCaAnswersAreLogged) {
  std::string failed;
  korva_cert::write_varint(failed, 1 << 3);  // field 1, varint
  korva_cert::write_varint(failed, 3);
  failed += std::string("\x12\x04") + "busy";
  std::string done;
  done += std::string("\x1a\x0b") + "/tmp/ca.pem";
  const std::string reused = std::string("\x12\x0e") + "root CA reused" + done + "\x28\x01";
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {failed,
       {"[llm] GenerateRootCa response - result: 3, message: busy",
        "[llm] Root CA generation failed with result: 3"}},
      {"", {"[llm] Error: Content is empty"}},
      {"\xff\xff", {"[llm] Failed to parse GenerateRootCaResponse"}},
      {done,
       {"[llm] GenerateRootCa response - result: 0, message: ",
        "[llm] Root CA generated successfully - Path: /tmp/ca.pem"}},
      {reused,
       {"[llm] GenerateRootCa response - result: 0, message: root CA reused",
        "[llm] Root CA reused - Path: /tmp/ca.pem"}},
  };
  module_->init(context_, "llm", "");
  for (const Case& c : cases) {
    const size_t mark = host_.lines().size();
    Event(korva_cert::kGenerateRootCaCommand, c.data);
    std::vector<std::string> expected = {
        "[llm] Received event - Target: llm, ID: CORE_CMD_GENERATE_SELF_SIGNED_ROOT_CA",
        "[llm] Processing CORE_CMD_GENERATE_SELF_SIGNED_ROOT_CA response"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + mark, texts.end()), expected);
  }
}

TEST_F(ProxyModuleTest, APolicyUpdateIsLoggedAndLeavesTheListenerOnItsPort) {
  const Ports ports = FreePorts();
  Start(PolicyText(ports));
  const uint16_t listening = Listening();
  ASSERT_NE(listening, 0);
  module_->on_policy(context_, "policy-2",
                     R"({"proxy": {"port_start": 9100, "port_end": 9110},
                         "logging": {"log_requests": true}})");
  EXPECT_EQ(Count("Policy updated - ID: policy-2"), 1u);
  EXPECT_EQ(Count("Policy applied - Port: 9100-9110, Log: conn=true, req=true, res=false"), 1u);
  EXPECT_EQ(module_->current_policy().proxy.port_start, 9100);
  LoopbackClient client(listening);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Exchange("still"), "still");
}

TEST_F(ProxyModuleTest, AnUnreadablePolicyIsLoggedAndTheDefaultsApply) {
  const std::string warning = "Policy could not be read, using the default policy";
  module_->init(context_, "llm", R"({"logging": {"log_requests": true}, "proxy": 5})");
  EXPECT_EQ(Count(warning), 1u);
  EXPECT_FALSE(module_->current_policy().logging.log_requests);
  // No text is no policy: the defaults, and nothing to warn about.
  module_->on_policy(context_, "empty", "");
  EXPECT_EQ(Count(warning), 1u);
  module_->on_policy(context_, "broken", R"({"proxy": {"port_start": "9100"}})");
  EXPECT_EQ(Count(warning), 2u);
  EXPECT_EQ(Count("Policy applied - Port: 9011-9021, Log: conn=true, req=false, res=false"), 2u);
}

TEST_F(ProxyModuleTest, WithoutConnectionLoggingAnAcceptedConnectionWritesNoLine) {
  const Ports ports = FreePorts();
  std::string policy = PolicyText(ports);
  policy.insert(1, R"("logging": {"log_connections": false}, )");
  Start(policy);
  const uint16_t listening = Listening();
  ASSERT_NE(listening, 0);
  LoopbackClient client(listening);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Exchange("quiet"), "quiet");
  const std::vector<std::string> texts = Texts();
  EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const std::string& line) {
    return line.find("Accepted connection from") != std::string::npos;
  }));
}

// Over proxy.max_connections nothing more is accepted: a new client waits
// in the kernel's queue, with one warning, and is served as soon as a
// connection's end frees a place.
TEST_F(ProxyModuleTest, ConnectionsOverTheLimitWaitQueuedForAPlace) {
  const Ports ports = FreePorts();
  std::string policy = PolicyText(ports);
  policy.replace(policy.find(R"("proxy": {)"), 10,
                 R"("proxy": {"max_connections": 2, "max_connections_uid_share": 100, )");
  Start(policy);
  const uint16_t listening = Listening();
  ASSERT_NE(listening, 0);
  auto first = std::make_unique<LoopbackClient>(listening);
  LoopbackClient second(listening);
  EXPECT_EQ(first->Exchange("1"), "1");
  EXPECT_EQ(second.Exchange("2"), "2");
  LoopbackClient queued(listening);
  ASSERT_TRUE(queued.connected());
  ASSERT_TRUE(queued.Send("3"));
  EXPECT_TRUE(Eventually([&] {
    return Count("Connection limit of 2 reached: new connections wait until one ends") == 1;
  })) << lines_.Dump();
  first.reset();
  EXPECT_EQ(queued.Read(1), "3");
  EXPECT_EQ(second.Exchange("5"), "5");
}

// One account's connections take at most its share of the places (here 2
// of 4): the next one of that account is closed, and another account's
// connection is still served.
TEST_F(ProxyModuleTest, OneAccountHoldsNoMoreThanItsShareOfThePlaces) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  const Ports ports = FreePorts();
  std::string policy = PolicyText(ports);
  policy.replace(policy.find(R"("proxy": {)"), 10,
                 R"("proxy": {"max_connections": 4, "max_connections_uid_share": 50, )");
  Start(policy);
  const uint16_t listening = Listening();
  ASSERT_NE(listening, 0);
  OtherAccountClients other(listening, 3);
  EXPECT_EQ(other.Served(), "110");
  LoopbackClient mine(listening);
  EXPECT_EQ(mine.Exchange("mine"), "mine");
  EXPECT_TRUE(Eventually([&] {
    return Count("Connection share of 2 of 4 reached by one account: 1 connection(s) refused") ==
           1;
  })) << lines_.Dump();
}

// Through the shipped limits: 100 idle connections of one account (the old
// limit) leave another account's request served.
TEST_F(ProxyModuleTest, AHundredIdleConnectionsOfOneAccountKeepNoOneElseOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  const Ports ports = FreePorts();
  Start(PolicyText(ports));
  const uint16_t listening = Listening();
  ASSERT_NE(listening, 0);
  OtherAccountClients other(listening, 100);
  EXPECT_EQ(other.Served(), std::string(100, '1'));
  // Held open by the other account meanwhile.
  LoopbackClient mine(listening);
  EXPECT_EQ(mine.Exchange("mine"), "mine");
}

TEST_F(ProxyModuleTest, StopWithoutStartWritesItsTwoLines) {
  module_->stop(context_);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"[] Module is shutting down",
                                               "[] Module shutdown completed"}));
  EXPECT_TRUE(services_->calls().empty());
}

TEST_F(ProxyModuleTest, ADisableEventBeforeStartChangesNothing) {
  const Ports ports = FreePorts();
  module_->init(context_, "llm", PolicyText(ports));
  Event("FEATURE_OFF");
  EXPECT_EQ(TextsFrom("Received event - Target: llm, ID: FEATURE_OFF"),
            (std::vector<std::string>{"[llm] Received event - Target: llm, ID: FEATURE_OFF",
                                      "[llm] Received disable event"}));
  module_->start(context_);
  EXPECT_NE(Listening(), 0);
}

TEST_F(ProxyModuleTest, AFailedIdentityStartIsLoggedAndStillStopped) {
  services_->FailIdentityStart("no agent monitor");
  const Ports ports = FreePorts();
  Start(PolicyText(ports));
  EXPECT_EQ(Count("Failed to start AI agent identity manager: no agent monitor"), 1u);
  ASSERT_NE(Listening(), 0);
  module_->stop(context_);
  const std::vector<std::string> calls = services_->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "stop_agent_identity"), calls.end());
}

TEST_F(ProxyModuleTest, ASecondStartStopsTheFirstRun) {
  const Ports ports = FreePorts();
  const size_t threads_before = ThreadCount();
  Start(PolicyText(ports));
  ASSERT_NE(Listening(), 0);
  module_->start(context_);
  const uint16_t listening = Listening(2);
  ASSERT_NE(listening, 0);
  EXPECT_EQ(Count("Waiting for runtime to shutdown"), 1u);
  const std::vector<std::string> calls = services_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop_agent_identity"), 1);
  // The first run's callback went with it; the second run set its own.
  const auto cleared = std::find(calls.begin(), calls.end(), "clear_global_callback");
  ASSERT_TRUE(cleared != calls.end() && cleared + 1 != calls.end());
  EXPECT_EQ(*(cleared + 1), "set_global_callback");
  LoopbackClient client(listening);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Exchange("again"), "again");
  module_->stop(context_);
  EXPECT_EQ(ThreadCount(), threads_before);
}

TEST_F(ProxyModuleTest, CommandsAreOnlyLoggedAndUnloadReturnsZero) {
  module_->init(context_, "llm", "");
  module_->on_command(context_, "ui", "SOME_COMMAND", "data");
  EXPECT_EQ(Count("Received command - Source: ui, ID: SOME_COMMAND"), 1u);
  EXPECT_EQ(module_->unload(), 0);
}

}  // namespace
}  // namespace korva::handler
