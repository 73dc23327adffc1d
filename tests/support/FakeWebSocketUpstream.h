// A WebSocket echo server on 127.0.0.1 (Boost.Beast; plain, or TLS with the
// given configuration) on a thread of its own: it keeps the upgrade
// request of each connection and echoes every message as it came (text or
// binary).
#pragma once

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

class FakeWebSocketUpstream {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  explicit FakeWebSocketUpstream(std::shared_ptr<boost::asio::ssl::context> tls = nullptr)
      : tls_(std::move(tls)), acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        boost::system::error_code error;
        boost::asio::ip::tcp::socket socket = acceptor_.accept(error);
        if (error) return;
        connections_.emplace_back([this, socket = std::move(socket)]() mutable {
          if (!tls_) return Echo(socket);
          boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), *tls_);
          boost::system::error_code failed;
          stream.handshake(boost::asio::ssl::stream_base::server, failed);
          if (!failed) Echo(stream);
        });
      }
    });
  }
  ~FakeWebSocketUpstream() {
    // Shutting the listening socket down wakes the blocked accept.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
    for (std::thread& connection : connections_) connection.join();
  }
  FakeWebSocketUpstream(const FakeWebSocketUpstream&) = delete;
  FakeWebSocketUpstream& operator=(const FakeWebSocketUpstream&) = delete;

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  template <typename Stream>
  void Echo(Stream& stream) {
    namespace websocket = boost::beast::websocket;
    boost::beast::flat_buffer buffer;
    Request request;
    boost::system::error_code error;
    boost::beast::http::read(stream, buffer, request, error);
    if (error) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    websocket::stream<Stream&> ws(stream);
    ws.read_message_max(64 * 1024 * 1024);
    ws.accept(request, error);
    while (!error) {
      buffer.consume(buffer.size());
      ws.read(buffer, error);
      if (error) break;
      ws.text(ws.got_text());
      ws.write(buffer.data(), error);
    }
  }

  std::shared_ptr<boost::asio::ssl::context> tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> connections_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};
