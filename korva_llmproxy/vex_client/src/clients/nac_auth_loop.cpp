#include "vex_client/src/clients/nac_auth_loop.h"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>

#include "vex_client/src/clients/agent_nac_auth_service_client.h"
#include "vex_client/src/clients/status_mapping.h"
#include "vex_client/src/lib/log_facade.h"
#include "vex_client/src/lib/nac_auth_flags.h"
#include "vex_client/src/lib/vex_client_error.h"

namespace vex_client::clients {
namespace {

constexpr std::string_view kTarget = "vex_client::clients";

std::atomic<std::chrono::milliseconds::rep> g_wait_ms{
    std::chrono::milliseconds(kResubscribeWait).count()};

const char* Text(bool value) { return value ? "true" : "false"; }

void Log(log::Level level, const std::string& message) { log::write(level, kTarget, message); }

void Apply(const AgentNacAuth::AgentNacAuthRsp& message, bool first) {
  NacAuthFlags old_flags = get_nac_auth_flags();
  NacAuthFlags new_flags{message.is_audit(), message.is_ether_tag(), message.is_l2auth()};
  if (first) {
    Log(log::Level::Info, std::string("[nac_auth] initial notification received: is_audit=") +
                              Text(new_flags.is_audit) +
                              " is_ether_tag=" + Text(new_flags.is_ether_tag) +
                              " is_l2auth=" + Text(new_flags.is_l2auth));
  } else if (old_flags.is_audit != new_flags.is_audit ||
             old_flags.is_ether_tag != new_flags.is_ether_tag ||
             old_flags.is_l2auth != new_flags.is_l2auth) {
    Log(log::Level::Info, std::string("[nac_auth] settings changed: is_audit=") +
                              Text(old_flags.is_audit) + "->" + Text(new_flags.is_audit) +
                              " is_ether_tag=" + Text(old_flags.is_ether_tag) + "->" +
                              Text(new_flags.is_ether_tag) + " is_l2auth=" +
                              Text(old_flags.is_l2auth) + "->" + Text(new_flags.is_l2auth));
  }
  set_nac_auth_flags(new_flags.is_audit, new_flags.is_ether_tag, new_flags.is_l2auth);
}

// One subscription: nothing when the server ended the stream with OK, else
// the error it failed with.
boost::asio::awaitable<std::optional<VexClientError>> Subscribe(ChannelHandle channel) {
  AgentNacAuthServiceClient stub(std::move(channel));
  auto stream = stub.agent_nac_auth_notify(google::protobuf::Empty());
  bool first = true;
  for (;;) {
    auto next = co_await stream.next();
    if (!next) co_return VexClientError::grpc(StatusText(next.error()));
    if (!next.value()) co_return std::nullopt;
    Apply(*next.value(), first);
    first = false;
  }
}

}  // namespace

boost::asio::awaitable<void> nac_auth_loop(ChannelHandle channel) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const std::string seconds = std::to_string(kResubscribeWait.count());
  for (;;) {
    std::optional<VexClientError> error = co_await Subscribe(channel);
    if (!error) {
      Log(log::Level::Warn, "[nac_auth] AgentNacAuthNotify stream closed, re-subscribing in " +
                                seconds + "s");
    } else {
      Log(log::Level::Error, "[nac_auth] AgentNacAuthNotify stream error: " + error->text() +
                                 ", re-subscribing in " + seconds + "s");
    }
    timer.expires_after(std::chrono::milliseconds(g_wait_ms.load()));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

void SetResubscribeWaitForTesting(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

}  // namespace vex_client::clients
