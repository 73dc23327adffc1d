// Watches an HTTP/1.1 client connection while one of its requests is
// served: once the client has closed its side or the connection broke, the
// request's cancellation fires, so its upstream exchange ends instead of
// reading an answer nobody takes. Bytes the client sends meanwhile (a
// pipelined request, TLS records) do not count, only the end of its
// stream: the socket sits in an epoll set of the watch's own for
// EPOLLRDHUP alone, which leaves the socket's own reads as they are.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "proxy/cancellation.h"

namespace korva {

class ClientGoneWatch {
 public:
  explicit ClientGoneWatch(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
  ClientGoneWatch(const ClientGoneWatch&) = delete;
  ClientGoneWatch& operator=(const ClientGoneWatch&) = delete;

  // Cancels `cancel` once the client is gone, until stop(). Without an
  // epoll set (none could be made) nothing is watched.
  void watch(std::shared_ptr<Cancellation> cancel);
  void stop();

 private:
  // Makes the set on first use: a connection that never forwards a
  // request holds none.
  bool ready();

  boost::asio::ip::tcp::socket& socket_;
  std::optional<boost::asio::posix::stream_descriptor> set_;
  bool unusable_ = false;
};

}  // namespace korva
