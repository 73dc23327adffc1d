// An HTTP/1.1 server on 127.0.0.1 or a given address (plain, or TLS with the given
// configuration) on a thread of its own: answers every request 200 with
// body "ok <target>" and the request's Host in "x-seen-host" (or as the
// given responder says), keeps connections open, and counts the
// connections it accepted.
#pragma once

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class FakeHttpUpstream {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  using Responder = std::function<Response(const Request&)>;

  explicit FakeHttpUpstream(Responder responder,
                            std::shared_ptr<boost::asio::ssl::context> tls = nullptr)
      : FakeHttpUpstream(std::move(tls), 0, false, std::move(responder)) {}
  // `port` 0: any free port. With `reuse_port` the listener shares its
  // port with other SO_REUSEPORT sockets (a client's own address).
  explicit FakeHttpUpstream(std::shared_ptr<boost::asio::ssl::context> tls = nullptr,
                            uint16_t port = 0, bool reuse_port = false,
                            Responder responder = nullptr,
                            boost::asio::ip::address address = boost::asio::ip::address_v4::loopback())
      : responder_(std::move(responder)), tls_(std::move(tls)), acceptor_(io_) {
    const tcp::endpoint where(address, port);
    acceptor_.open(where.protocol());
    if (reuse_port) {
      acceptor_.set_option(
          boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
    }
    acceptor_.bind(where);
    acceptor_.listen();
    boost::asio::co_spawn(io_, Accept(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeHttpUpstream() {
    io_.stop();
    thread_.join();
  }
  FakeHttpUpstream(const FakeHttpUpstream&) = delete;
  FakeHttpUpstream& operator=(const FakeHttpUpstream&) = delete;

  boost::asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  uint16_t port() const { return endpoint().port(); }
  int accepted() const { return accepted_; }
  // TLS handshakes that resumed an earlier session.
  int resumed() const { return resumed_; }
  // The raw bytes of every request head received, in order.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  boost::asio::awaitable<void> Accept() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket = co_await acceptor_.async_accept(
          boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error) co_return;
      ++accepted_;
      boost::asio::co_spawn(io_, Serve(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> Serve(tcp::socket socket) {
    if (!tls_) co_return co_await Answer(socket);
    boost::asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    boost::system::error_code error;
    co_await stream.async_handshake(boost::asio::ssl::stream_base::server,
                                    boost::asio::redirect_error(boost::asio::use_awaitable, error));
    if (error) co_return;
    if (SSL_session_reused(stream.native_handle()) == 1) ++resumed_;
    co_await Answer(stream);
  }

  template <typename Stream>
  boost::asio::awaitable<void> Answer(Stream& stream) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code error;
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      co_await http::async_read(stream, buffer, parser,
                                boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error) co_return;
      const Request& request = parser.get();
      {
        std::ostringstream head;
        head << request.base();
        std::lock_guard lock(mutex_);
        heads_.push_back(head.str());
      }
      Response response = responder_ ? responder_(request) : Answer(request);
      co_await http::async_write(stream, response,
                                 boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error) co_return;
    }
  }

  static Response Answer(const Request& request) {
    Response response(boost::beast::http::status::ok, 11);
    response.set("x-seen-host", request[boost::beast::http::field::host]);
    response.body() = "ok " + std::string(request.target());
    response.prepare_payload();
    return response;
  }

  Responder responder_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<int> accepted_{0};
  std::atomic<int> resumed_{0};
  std::thread thread_;
};
