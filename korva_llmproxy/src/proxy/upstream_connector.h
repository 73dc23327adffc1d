// The TCP connector under both upstream clients. `loopback` connects to the
// client's own peer address whatever the target says (the redirect driver
// turns that into the real server); `by_name` resolves the target's host
// and connects to its port.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "proxy/io_result.h"
#include "proxy/upstream_request.h"

namespace korva {

class UpstreamConnector {
 public:
  static UpstreamConnector loopback(boost::asio::ip::tcp::endpoint peer) {
    return UpstreamConnector(peer);
  }
  static UpstreamConnector by_name() { return UpstreamConnector(std::nullopt); }
  // Loopback when `vundo_loopback` is on and the peer address is known.
  static UpstreamConnector for_settings(bool vundo_loopback,
                                        std::optional<boost::asio::ip::tcp::endpoint> peer);

  bool is_loopback() const { return peer_.has_value(); }
  // The proxy's own listening port: a name that resolves to this host on
  // that port is refused, since forwarding there would loop back into the
  // proxy. Copies of the connector share the setting.
  void refuse_own_port(uint16_t port) { own_port_->store(port); }
  // A connected socket on the calling coroutine's executor.
  boost::asio::awaitable<IoResult<boost::asio::ip::tcp::socket>> connect(
      const TargetUrl& url) const;

 private:
  explicit UpstreamConnector(std::optional<boost::asio::ip::tcp::endpoint> peer)
      : peer_(std::move(peer)), own_port_(std::make_shared<std::atomic<uint16_t>>(0)) {}

  // True for `endpoint` on the refused port at an address of this host.
  bool is_own_endpoint(const boost::asio::ip::tcp::endpoint& endpoint) const;

  std::optional<boost::asio::ip::tcp::endpoint> peer_;
  std::shared_ptr<std::atomic<uint16_t>> own_port_;
};

}  // namespace korva
