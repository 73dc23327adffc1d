// The TCP connector under both upstream clients. `loopback` connects to the
// client's own peer address whatever the target says (the redirect driver
// turns that into the real server); `by_name` resolves the target's host
// and connects to its port.
#pragma once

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
  // A connected socket on the calling coroutine's executor.
  boost::asio::awaitable<IoResult<boost::asio::ip::tcp::socket>> connect(
      const TargetUrl& url) const;

 private:
  explicit UpstreamConnector(std::optional<boost::asio::ip::tcp::endpoint> peer)
      : peer_(std::move(peer)) {}

  std::optional<boost::asio::ip::tcp::endpoint> peer_;
};

}  // namespace korva
