#include "proxy/client_admission.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/TcpSocketOwner.h"
#include "proxy/log_utils.h"
#include "proxy/original_destination.h"

namespace korva::client_admission {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kLogInterval = std::chrono::seconds(10);

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return text + ":" + std::to_string(endpoint.port());
}

// One line per interval, with how many refusals it stands for; a client
// that connects in a loop cannot flood the log.
void log_refusal(const std::string& why) {
  static std::atomic<int64_t> next_line{0};
  static std::atomic<uint64_t> unlogged{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t due = next_line.load();
  unlogged.fetch_add(1);
  const int64_t interval =
      std::chrono::duration_cast<std::chrono::milliseconds>(kLogInterval).count();
  if (now < due || !next_line.compare_exchange_strong(due, now + interval)) return;
  const uint64_t count = unlogged.exchange(0);
  log_utils::warn("[proxy] Refused a connection that was not redirected to the proxy: " + why +
                  (count > 1 ? " (" + std::to_string(count) + " refused since the last line)"
                             : std::string()));
}

bool redirected(const tcp::endpoint& peer) {
  return redirect_driver_present() && original_destination(peer).has_value();
}

}  // namespace

asio::awaitable<bool> admit(tcp::socket& socket, const ModulePolicy& policy,
                            asio::any_io_executor blocking) {
  boost::system::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) co_return false;
  if (policy.proxy.vundo_loopback) {
    auto ask = [peer]() -> asio::awaitable<bool> { co_return redirected(peer); };
    const bool sent_here =
        blocking ? co_await asio::co_spawn(blocking, ask, asio::use_awaitable) : co_await ask();
    if (sent_here) co_return true;
  }
  const HandAimedConfig& hand_aimed = policy.proxy.hand_aimed;
  if (!hand_aimed.enabled) {
    log_refusal("client " + endpoint_text(peer) + ", hand-aimed clients are not allowed");
    co_return false;
  }
  // The kernel's socket diagnostics, asked in the calling thread's network
  // namespace (the one its connections are in): one query, whatever the
  // number of sockets, where the /proc tables would be read whole.
  thread_local TcpSocketOwner owners;
  std::optional<uint32_t> uid;
  if (const std::optional<TcpSocketOwner::Owner> owner =
          owners.OfPeer(socket.native_handle())) {
    uid = owner->uid;
  }
  if (!uid) {
    log_refusal("client " + endpoint_text(peer) + " is not a local account's");
    co_return false;
  }
  if (*uid == 0 || std::find(hand_aimed.uids.begin(), hand_aimed.uids.end(), *uid) !=
                       hand_aimed.uids.end()) {
    co_return true;
  }
  log_refusal("client " + endpoint_text(peer) + " of uid " + std::to_string(*uid) +
              ", not allowed to aim at the proxy");
  co_return false;
}

}  // namespace korva::client_admission
