#include "proxy/upstream_client.h"

#include <cstdint>
#include <limits>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "proxy/http_framing.h"
#include "proxy/upstream_connection.h"
#include "proxy/upstream_tls.h"

namespace korva {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

std::string pool_key(const TargetUrl& url) {
  return url.scheme + "://" + url.host + ":" + std::to_string(url.effective_port());
}

struct Exchange {
  boost::system::error_code error;
  bool wrote = false;
  HttpResponse response;
};

asio::awaitable<Exchange> exchange(UpstreamConnection& connection, HttpRequest& request) {
  Exchange result;
  co_await http::async_write(connection.stream(), request,
                             asio::redirect_error(asio::use_awaitable, result.error));
  if (result.error) co_return result;
  result.wrote = true;
  http::response_parser<http::string_body> parser;
  // Bodies have no limit (the largest value: Beast 1.74 reads an empty
  // limit as smaller than any length), and an answer to HEAD has none.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.skip(request.method() == http::verb::head);
  co_await http::async_read(connection.stream(), connection.buffer(), parser,
                            asio::redirect_error(asio::use_awaitable, result.error));
  if (!result.error) result.response = parser.release();
  co_return result;
}

}  // namespace

IoResult<UpstreamClient> UpstreamClient::http1(UpstreamConnector connector) {
  return create(std::move(connector), {});
}

IoResult<UpstreamClient> UpstreamClient::http2(UpstreamConnector connector) {
  return create(std::move(connector), {"h2", "http/1.1"});
}

IoResult<UpstreamClient> UpstreamClient::create(UpstreamConnector connector,
                                                const std::vector<std::string>& alpn) {
  IoResult<std::shared_ptr<asio::ssl::context>> tls = upstream_tls::client_config(alpn);
  if (!tls.ok()) return tls.error();
  return UpstreamClient(std::move(connector), std::move(tls.value()));
}

asio::awaitable<IoResult<std::unique_ptr<UpstreamConnection>>> UpstreamClient::open(
    const TargetUrl& url) const {
  if (url.scheme != "http" && url.scheme != "https") {
    co_return IoError::invalid_data("unsupported scheme " + url.scheme);
  }
  IoResult<tcp::socket> socket = co_await connector_.connect(url);
  if (!socket.ok()) co_return socket.error();
  if (url.scheme == "http") {
    co_return std::make_unique<UpstreamConnection>(
        AnyStream(std::make_unique<tcp::socket>(std::move(socket.value()))));
  }
  auto stream =
      std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket.value()), *tls_);
  IoResult<bool> expected = upstream_tls::expect_server(*stream, url.host);
  if (!expected.ok()) co_return expected.error();
  boost::system::error_code error;
  co_await stream->async_handshake(asio::ssl::stream_base::client,
                                   asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    co_return IoError{error, "tls handshake with " + url.host + " failed: " + error.message()};
  }
  co_return std::make_unique<UpstreamConnection>(AnyStream(std::move(stream)));
}

asio::awaitable<IoResult<HttpResponse>> UpstreamClient::send(UpstreamRequest request) const {
  const std::string key = pool_key(request.url);
  std::unique_ptr<UpstreamConnection> connection = take_idle(key);
  const bool reused = connection != nullptr;
  if (!connection) {
    auto opened = co_await open(request.url);
    if (!opened.ok()) co_return opened.error();
    connection = std::move(opened.value());
  }
  H2ClientSession* h2 = connection->h2();
  if (!h2) {
    IoResult<HttpResponse> response = co_await send_h1(request, connection, reused);
    co_return response;
  }
  IoResult<HttpResponse> response = co_await h2->exchange(connection->stream(), request);
  if (h2->reusable()) put_idle(key, std::move(connection));
  co_return response;
}

asio::awaitable<IoResult<HttpResponse>> UpstreamClient::send_h1(
    UpstreamRequest& request, std::unique_ptr<UpstreamConnection>& connection, bool reused) const {
  HttpRequest& message = request.message;
  message.version(11);
  message.keep_alive(true);
  Exchange result = co_await exchange(*connection, message);
  // A pooled connection the server has closed meanwhile fails before any
  // response byte; the request then goes once more on a fresh connection.
  if (result.error && reused &&
      (!result.wrote || result.error == http::error::end_of_stream ||
       result.error == asio::error::connection_reset || result.error == asio::error::eof)) {
    auto opened = co_await open(request.url);
    if (!opened.ok()) co_return opened.error();
    connection = std::move(opened.value());
    result = co_await exchange(*connection, message);
  }
  if (result.error) {
    co_return IoError{result.error, "upstream exchange with " + request.url.host +
                                        " failed: " + result.error.message()};
  }
  if (std::optional<std::string> fault = http_framing::ambiguity(result.response)) {
    co_return IoError::invalid_data("upstream answer of " + request.url.host +
                                    " has ambiguous framing: " + *fault);
  }
  if (result.response.keep_alive()) put_idle(pool_key(request.url), std::move(connection));
  co_return std::move(result.response);
}

std::unique_ptr<UpstreamConnection> UpstreamClient::take_idle(const std::string& key) const {
  std::lock_guard lock(pool_->mutex);
  auto found = pool_->idle.find(key);
  if (found == pool_->idle.end() || found->second.empty()) return nullptr;
  std::unique_ptr<UpstreamConnection> connection = std::move(found->second.back());
  found->second.pop_back();
  return connection;
}

void UpstreamClient::put_idle(const std::string& key,
                           std::unique_ptr<UpstreamConnection> connection) const {
  std::lock_guard lock(pool_->mutex);
  pool_->idle[key].push_back(std::move(connection));
}

size_t UpstreamClient::idle_connections() const {
  std::lock_guard lock(pool_->mutex);
  size_t count = 0;
  for (const auto& [key, connections] : pool_->idle) count += connections.size();
  return count;
}

}  // namespace korva
