#include "support/BulkHttpUpstream.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "support/BodyDrain.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

constexpr size_t kChunk = 1 << 20;
constexpr std::chrono::seconds kEventWait{10};

std::string Chunked(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
  return size + data + "\r\n";
}

}  // namespace

const char* BulkHttpUpstream::FirstEventText() {
  return "data: {\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}"
         "\n\n";
}

BulkHttpUpstream::BulkHttpUpstream(std::shared_ptr<asio::ssl::context> tls)
    : tls_(std::move(tls)), acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
  asio::co_spawn(io_, Accept(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

BulkHttpUpstream::~BulkHttpUpstream() {
  io_.stop();
  thread_.join();
}

asio::awaitable<void> BulkHttpUpstream::Accept() {
  for (;;) {
    error_code error;
    tcp::socket socket =
        co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    asio::co_spawn(io_, Serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> BulkHttpUpstream::Serve(tcp::socket socket) {
  if (!tls_) co_return co_await Answer(socket);
  asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
  error_code error;
  co_await stream.async_handshake(asio::ssl::stream_base::server,
                                  asio::redirect_error(asio::use_awaitable, error));
  if (!error) co_await Answer(stream);
}

template <typename Stream>
asio::awaitable<void> BulkHttpUpstream::Answer(Stream& stream) {
  boost::beast::flat_buffer buffer;
  http::request_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code error;
  co_await http::async_read_header(stream, buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  std::vector<char> scrap(kChunk);
  const std::optional<uint64_t> received =
      co_await DrainBody(stream, buffer, parser, scrap, [](uint64_t) {});
  if (!received) co_return;
  const std::string target(parser.get().target());
  if (target == "/sse") co_return co_await Events(stream);
  std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  uint64_t length = 0;
  if (target.rfind("/down/", 0) == 0) {
    length = std::stoull(target.substr(6));
    head += "Content-Type: application/octet-stream\r\n";
  } else {
    head += "x-received: " + std::to_string(*received) + "\r\n";
  }
  head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  co_await asio::async_write(stream, asio::buffer(head),
                             asio::redirect_error(asio::use_awaitable, error));
  std::fill(scrap.begin(), scrap.end(), 'd');
  for (uint64_t sent = 0; sent < length && !error;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(scrap.size(), length - sent));
    co_await asio::async_write(stream, asio::buffer(scrap.data(), part),
                               asio::redirect_error(asio::use_awaitable, error));
    sent += part;
  }
}

template <typename Stream>
asio::awaitable<void> BulkHttpUpstream::Events(Stream& stream) {
  const std::string first =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n" +
      Chunked(FirstEventText());
  const std::string rest =
      Chunked("data: {\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[],\"usage\":"
              "{\"prompt_tokens\":12,\"completion_tokens\":1}}\n\ndata: [DONE]\n\n") +
      "0\r\n\r\n";
  seen_ = false;
  first_sent_ = Clock::now().time_since_epoch();
  error_code error;
  co_await asio::async_write(stream, asio::buffer(first),
                             asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto until = Clock::now() + kEventWait;
  while (!seen_ && Clock::now() < until) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
  co_await asio::async_write(stream, asio::buffer(rest),
                             asio::redirect_error(asio::use_awaitable, error));
}
