// The TCP connector under both upstream clients. `loopback` connects to the
// client's own peer address whatever the target says (the redirect driver
// turns that into the real server); `by_name` resolves the target's host
// and connects to its port; `through_driver` is loopback for a client the
// driver redirected here and by name for one that came by itself (asked of
// the driver at the first connect, for all copies, on the blocking
// executor when there is one: the driver's port admits one query at a
// time, and a burst of new connections would queue on it; by name at once
// when no driver runs). A connector made for the policy (`for_settings`)
// refuses to connect by name to a local destination the policy does not
// list (LocalDestinations), with an error of kind permission_denied.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "module_defs/module_policy.h"
#include "proxy/io_result.h"
#include "proxy/local_destinations.h"
#include "proxy/upstream_request.h"

namespace korva {

class UpstreamConnector {
 public:
  static UpstreamConnector loopback(boost::asio::ip::tcp::endpoint peer) {
    return UpstreamConnector(peer, false);
  }
  static UpstreamConnector by_name() { return UpstreamConnector(std::nullopt, false); }
  // `blocking` asks the driver; none: the connecting coroutine does.
  static UpstreamConnector through_driver(boost::asio::ip::tcp::endpoint peer,
                                          boost::asio::any_io_executor blocking = {}) {
    return UpstreamConnector(peer, true, std::move(blocking));
  }
  // Through the driver when `vundo_loopback` is on and the peer address is
  // known, else by name; by name only to the local destinations `proxy`
  // lists.
  static UpstreamConnector for_settings(const ProxyConfig& proxy,
                                        std::optional<boost::asio::ip::tcp::endpoint> peer,
                                        boost::asio::any_io_executor blocking = {});

  // True when connections may go to the peer address.
  bool is_loopback() const { return peer_.has_value(); }
  // What tells this connector's connections apart from others' to the
  // same target: the peer address they go to, or nothing (by name).
  boost::asio::awaitable<std::string> route() const;
  // The proxy's own listening port: a name that resolves to this host on
  // that port is refused, since forwarding there would loop back into the
  // proxy. Copies of the connector share the setting.
  void refuse_own_port(uint16_t port) { own_port_->store(port); }
  // A connected socket on the calling coroutine's executor.
  boost::asio::awaitable<IoResult<boost::asio::ip::tcp::socket>> connect(
      const TargetUrl& url) const;

 private:
  // Whether the driver redirected the peer's connection. Copies on
  // several threads may ask at once; their answers agree.
  struct DriverAnswer {
    enum State { kUnknown, kDirect, kRedirected };
    explicit DriverAnswer(boost::asio::any_io_executor executor)
        : blocking(std::move(executor)) {}
    std::atomic<State> state{kUnknown};
    const boost::asio::any_io_executor blocking;
  };

  UpstreamConnector(std::optional<boost::asio::ip::tcp::endpoint> peer, bool ask_driver,
                    boost::asio::any_io_executor blocking = {})
      : peer_(std::move(peer)),
        own_port_(std::make_shared<std::atomic<uint16_t>>(0)),
        driver_(ask_driver ? std::make_shared<DriverAnswer>(std::move(blocking)) : nullptr) {}

  // True for `endpoint` on the refused port at an address of this host.
  bool is_own_endpoint(const boost::asio::ip::tcp::endpoint& endpoint) const;
  // The peer address when connections are to go there.
  boost::asio::awaitable<std::optional<boost::asio::ip::tcp::endpoint>> peer_route() const;

  std::optional<boost::asio::ip::tcp::endpoint> peer_;
  std::shared_ptr<std::atomic<uint16_t>> own_port_;
  std::shared_ptr<DriverAnswer> driver_;
  // Set by for_settings: the local destinations reachable by name.
  std::shared_ptr<const LocalDestinations> local_;
};

}  // namespace korva
