// The NAC-auth subscription against the fake server: the flags and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent_nac_auth.pb.h"
#include "support/AsioRun.h"
#include "support/FakeVexServer.h"
#include "support/VexLogRecorder.h"
#include "vex_client/src/clients/nac_auth_loop.h"
#include "vex_client/src/lib/nac_auth_flags.h"
#include "vex_client/src/lib/vex_client.h"

namespace {

using vex_client::VexClient;
using Level = vex_client::log::Level;

constexpr char kNotifyPath[] = "/AgentNacAuth.AgentNacAuthService/AgentNacAuthNotify";
constexpr char kInitial[] = "[nac_auth] initial notification received: ";
constexpr char kChanged[] = "[nac_auth] settings changed: ";

std::string Notification(bool audit, bool ether_tag, bool l2auth) {
  AgentNacAuth::AgentNacAuthRsp rsp;
  rsp.set_is_audit(audit);
  rsp.set_is_ether_tag(ether_tag);
  rsp.set_is_l2auth(l2auth);
  return rsp.SerializeAsString();
}

template <typename Condition>
bool WaitUntil(Condition condition) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class NacAuthTest : public ::testing::Test {
 protected:
  NacAuthTest() : log_(VexLogRecorder::Fresh()) {
    vex_client::clients::SetResubscribeWaitForTesting(std::chrono::milliseconds(50));
  }

  // Connects and starts the subscription on the runtime.
  void Subscribe() {
    bool started = runtime_.Run([&]() -> boost::asio::awaitable<bool> {
      auto client = co_await VexClient::connect(server_.address(), 10);
      if (!client) co_return false;
      co_return static_cast<bool>(co_await client->start_nac_auth_subscription());
    });
    ASSERT_TRUE(started);
  }

  FakeVexServer server_;
  VexLogRecorder& log_;
  AsioRuntime runtime_;  // stopped before the server goes
};

TEST_F(NacAuthTest, FlagsAreOnBeforeAnyNotification) {
  EXPECT_TRUE(vex_client::is_audit());
  EXPECT_TRUE(vex_client::is_ether_tag());
  EXPECT_TRUE(vex_client::is_l2auth());
}

TEST_F(NacAuthTest, NotificationsSetTheFlagsAndLogFirstValuesAndChanges) {
  FakeVexServer::Answer answer;
  answer.messages = {Notification(true, true, true), Notification(false, true, true),
                     Notification(false, true, true), ""};
  answer.finish_delay = FakeVexServer::kForever;
  server_.Script(kNotifyPath, {answer});
  Subscribe();

  ASSERT_TRUE(log_.WaitFor(Level::Info, kChanged, 2)) << log_.Dump();
  std::vector<std::string> lines;
  for (const auto& line : log_.lines()) lines.push_back(line.message);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[nac_auth] AgentNacAuthNotify subscription started",
                       "[nac_auth] initial notification received: is_audit=true "
                       "is_ether_tag=true is_l2auth=true",
                       "[nac_auth] settings changed: is_audit=true->false "
                       "is_ether_tag=true->true is_l2auth=true->true",
                       "[nac_auth] settings changed: is_audit=false->false "
                       "is_ether_tag=true->false is_l2auth=true->false",
                   }));
  // The flags are stored right after the line is written.
  EXPECT_TRUE(WaitUntil([] {
    auto flags = vex_client::get_nac_auth_flags();
    return !flags.is_audit && !flags.is_ether_tag && !flags.is_l2auth;
  }));
}

TEST_F(NacAuthTest, StreamClosedWithOkIsOpenedAgain) {
  FakeVexServer::Answer closing;
  closing.messages = {Notification(true, false, true)};
  server_.Script(kNotifyPath, {closing});
  Subscribe();

  ASSERT_TRUE(log_.WaitFor(Level::Info, kInitial, 2)) << log_.Dump();
  EXPECT_TRUE(server_.WaitForRequests(kNotifyPath, 2));
  // After the start line: each subscription's first message, then the
  // warning when the server closes it.
  auto lines = log_.lines();
  for (size_t i = 1; i < lines.size(); ++i) {
    if (i % 2 == 1) {
      EXPECT_EQ(lines[i].level, Level::Info);
      EXPECT_EQ(lines[i].message,
                std::string(kInitial) + "is_audit=true is_ether_tag=false is_l2auth=true");
    } else {
      EXPECT_EQ(lines[i].level, Level::Warn);
      EXPECT_EQ(lines[i].message,
                "[nac_auth] AgentNacAuthNotify stream closed, re-subscribing in 5s");
    }
  }
  EXPECT_TRUE(WaitUntil([] { return !vex_client::is_ether_tag(); }));
}

TEST_F(NacAuthTest, ServerDownGivesAnErrorLineEachWaitAndKeepsTheFlags) {
  vex_client::set_nac_auth_flags(true, false, true);
  bool started = runtime_.Run([&]() -> boost::asio::awaitable<bool> {
    auto client = co_await VexClient::connect(server_.address(), 10);
    if (!client) co_return false;
    server_.Stop();
    co_return static_cast<bool>(co_await client->start_nac_auth_subscription());
  });
  ASSERT_TRUE(started);

  const std::string error_prefix = "[nac_auth] AgentNacAuthNotify stream error: gRPC error: ";
  ASSERT_TRUE(log_.WaitFor(Level::Error, error_prefix, 3)) << log_.Dump();
  // After the start line, one error line for each failed attempt.
  auto lines = log_.lines();
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, Level::Error);
    EXPECT_EQ(lines[i].message.rfind(error_prefix, 0), 0u) << lines[i].message;
    EXPECT_NE(lines[i].message.find(", re-subscribing in 5s"), std::string::npos);
  }
  EXPECT_TRUE(vex_client::is_audit());
  EXPECT_FALSE(vex_client::is_ether_tag());
  EXPECT_TRUE(vex_client::is_l2auth());
}

}  // namespace
