// A time limit on reading from a client connection. While a ReadDeadline
// lives, the connection's socket has until the limit to deliver what is
// awaited: past it, the socket's receiving side is shut down and its
// pending operations are cancelled, so the read under way ends with an
// error and the connection's serving ends with it. Its end (leaving the
// scope of the read) cancels the limit.
//
// Made and ended on the connection's executor, around a read of that same
// socket, so the socket outlives every expiry that can act on it.
#pragma once

#include <chrono>
#include <memory>

#include "proxy/idle_connections.h"
#include "proxy/lazy_timer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korva {

// The deadlines of the proxy's client connections.
struct ClientDeadlines {
  // Waiting for a connection's first byte or for its next request;
  // zero: none.
  std::chrono::seconds idle{0};
  // From a request head's first byte to its end (and for a TLS client,
  // its ClientHello and handshake).
  std::chrono::seconds head{30};
  // Where a connection waiting for its next request registers, so that the
  // proxy at its connection limit can close it first; none: not registered.
  std::shared_ptr<IdleConnections> idle_connections;

  // From the policy's idle_timeout (seconds).
  static ClientDeadlines from_idle_timeout(uint64_t seconds);
};

class ReadDeadline {
 public:
  // A zero limit sets none.
  ReadDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit);
  // On `timer`, the connection's own, kept from one read to the next.
  ReadDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit,
               LazyTimer& timer);
  ~ReadDeadline();
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

  // True once the limit has passed and the socket was shut down.
  bool expired() const { return expired_ || (state_ && state_->expired); }

 private:
  void expire();

  boost::asio::ip::tcp::socket* socket_ = nullptr;
  LazyTimer* timer_ = nullptr;
  bool expired_ = false;
  struct State {
    boost::asio::ip::tcp::socket* socket;
    boost::asio::steady_timer timer;
    bool armed = true;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace korva
