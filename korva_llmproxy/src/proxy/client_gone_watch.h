// Watches an HTTP/1.1 client connection while one of its requests is
// served: once the client has closed its side or the connection broke, the
// request's cancellation fires, so its upstream exchange ends instead of
// reading an answer nobody takes. Bytes the client sends meanwhile (a
// pipelined request, TLS records) do not count, only the end of its
// stream.
//
// The watch waits on the socket itself, in the connection's own reactor:
// no descriptor or thread of its own. Woken, it asks the socket whether
// its receiving side has ended. Only when the client's bytes sit unread
// (the socket would stay readable) does it move to an epoll set of its
// own that reports EPOLLRDHUP alone, and keeps that set for the
// connection.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "proxy/cancellation.h"

namespace korva {

class ClientGoneWatch {
 public:
  explicit ClientGoneWatch(boost::asio::ip::tcp::socket& socket);
  // A wait still pending on the socket ends with it, to no effect.
  ~ClientGoneWatch();
  ClientGoneWatch(const ClientGoneWatch&) = delete;
  ClientGoneWatch& operator=(const ClientGoneWatch&) = delete;

  // Cancels `cancel` once the client is gone, until stop().
  void watch(std::shared_ptr<Cancellation> cancel);
  void stop();

 private:
  struct State {
    boost::asio::ip::tcp::socket* socket = nullptr;  // null once the watch is gone
    std::shared_ptr<Cancellation> cancel;  // set while watching
    bool waiting_on_socket = false;
    std::optional<boost::asio::posix::stream_descriptor> set;
    bool set_unusable = false;
  };

  static void wait_on_socket(const std::shared_ptr<State>& state);
  static void woken(const std::shared_ptr<State>& state);
  // False when no set could be made.
  static bool wait_on_set(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace korva
