// An HTTP/1.1 server on 127.0.0.1 (plain, or TLS with the given
// configuration), on a thread of its own, for bodies too large to hold and
// for streamed answers; it keeps no body:
// - "POST /up": reads the body and answers 200 with its size in
//   "x-received";
// - "GET /down/N": answers N bytes;
// - "GET /sse": answers a text/event-stream whose first event goes out at
//   once and the rest only when the client said it saw the first
//   (FirstEventSeen), or after 10 s.
// One answer a connection; the connection ends with it.
#pragma once

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

class BulkHttpUpstream {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BulkHttpUpstream(std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~BulkHttpUpstream();
  BulkHttpUpstream(const BulkHttpUpstream&) = delete;
  BulkHttpUpstream& operator=(const BulkHttpUpstream&) = delete;

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // When the first event of the latest event stream started out.
  Clock::time_point first_event_sent() const { return Clock::time_point(first_sent_.load()); }
  void FirstEventSeen() { seen_ = true; }
  // The first event's text, for the client to look for.
  static const char* FirstEventText();

 private:
  boost::asio::awaitable<void> Accept();
  boost::asio::awaitable<void> Serve(boost::asio::ip::tcp::socket socket);
  template <typename Stream>
  boost::asio::awaitable<void> Answer(Stream& stream);
  template <typename Stream>
  boost::asio::awaitable<void> Events(Stream& stream);

  std::shared_ptr<boost::asio::ssl::context> tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<Clock::duration> first_sent_{};
  std::atomic<bool> seen_{false};
  std::thread thread_;
};
