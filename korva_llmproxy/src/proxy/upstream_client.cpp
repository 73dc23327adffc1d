#include "proxy/upstream_client.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "proxy/h2_upstream_body.h"
#include "proxy/http1_body_reader.h"
#include "proxy/http1_body_writer.h"
#include "proxy/http_framing.h"
#include "proxy/log_utils.h"
#include "proxy/upstream_connection.h"
#include "proxy/upstream_tls.h"

namespace korva {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Beast reads a head with no more than the buffer's free room, 512 bytes
// when it is empty: a small answer then left the head read with part of its
// body, and went to the client as two TLS records and two sends. With this
// room one read takes what a TLS record brought, head and small body alike.
constexpr size_t kHeadReadRoom = 4096;

std::string pool_key(const TargetUrl& url) {
  return url.scheme + "://" + url.host + ":" + std::to_string(url.effective_port());
}

struct Exchange {
  boost::system::error_code error;
  std::string failure;
  bool wrote = false;
  std::unique_ptr<ResponseBodyParser> parser;
};

asio::awaitable<Exchange> exchange(UpstreamConnection& connection, HttpRequest& request,
                                   BodyReader* rest) {
  Exchange result;
  std::optional<http1_writer::Failure> failed = co_await http1_writer::write_message(
      connection.stream(), http1_writer::head_text(request.base()), request.chunked(),
      request.body(), rest);
  if (failed) {
    result.error = failed->source_failed ? asio::error::operation_aborted : failed->error;
    result.failure = failed->source_failed ? "request body: " + failed->text : failed->text;
    co_return result;
  }
  result.wrote = true;
  // Interim (1xx) heads are passed over: the final one follows.
  for (;;) {
    result.parser = std::make_unique<ResponseBodyParser>();
    // Bodies have no limit (the largest value: Beast 1.74 reads an empty
    // limit as smaller than any length), and an answer to HEAD has none.
    result.parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    result.parser->skip(request.method() == http::verb::head);
    connection.buffer().reserve(kHeadReadRoom);
    co_await http::async_read_header(connection.stream(), connection.buffer(), *result.parser,
                                     asio::redirect_error(asio::use_awaitable, result.error));
    if (result.error) result.failure = result.error.message();
    const unsigned status = result.parser->get().result_int();
    if (result.error || status >= 200 || status == 101) co_return result;
  }
}

}  // namespace

asio::awaitable<IoResult<AnyStream>> UpstreamClient::open(const TargetUrl& url) const {
  if (url.scheme != "http" && url.scheme != "https") {
    co_return IoError::invalid_data("unsupported scheme " + url.scheme);
  }
  IoResult<tcp::socket> socket = co_await connector_.connect(url);
  if (!socket.ok()) co_return socket.error();
  if (url.scheme == "http") {
    co_return AnyStream(std::make_unique<tcp::socket>(std::move(socket.value())));
  }
  IoResult<std::unique_ptr<TlsStream>> stream = co_await upstream_tls::handshake(
      std::move(socket.value()), tls_->native_handle(), url.host, url.effective_port());
  if (!stream.ok()) co_return stream.error();
  co_return AnyStream(std::move(stream.value()));
}

asio::awaitable<IoResult<UpstreamAnswer>> UpstreamClient::send(
    UpstreamRequest request, BodyReader* rest, const std::shared_ptr<Cancellation>& cancel) const {
  if (cancel && cancel->cancelled()) co_return IoError::other("cancelled by the client");
  std::unique_ptr<UpstreamConnection> connection;
  if (h2_sessions_ && request.url.scheme == "https") {
    bool http1 = false;
    IoResult<UpstreamAnswer> answer = co_await send_h2(request, rest, cancel, http1, connection);
    if (!http1) co_return answer;
  }
  const std::string key = pool_key(request.url);
  // A connection the HTTP/2 attempt made is fresh; a pooled one may have
  // been closed by its server meanwhile.
  const bool handed_over = connection != nullptr;
  if (!connection && !rest) connection = take_idle(key);
  const bool reused = connection != nullptr && !handed_over;
  if (!connection) {
    IoResult<AnyStream> opened = co_await open(request.url);
    if (!opened.ok()) co_return opened.error();
    connection = std::make_unique<UpstreamConnection>(std::move(opened.value()));
  }
  IoResult<UpstreamAnswer> answer = co_await send_h1(request, rest, connection, reused, cancel);
  co_return answer;
}

asio::awaitable<IoResult<UpstreamAnswer>> UpstreamClient::send_h2(
    const UpstreamRequest& request, BodyReader* rest, const std::shared_ptr<Cancellation>& cancel,
    bool& http1, std::unique_ptr<UpstreamConnection>& connection) const {
  const std::string key = co_await connector_.route() + pool_key(request.url);
  const asio::any_io_executor requester = co_await asio::this_coro::executor;
  const H2UpstreamSession::Connect connect = [client = UpstreamClient(connector_, tls_), url = request.url] {
    return client.open(url);
  };
  // A session that closes between being chosen and taking the stream is
  // passed over for another. A request its server's GOAWAY left
  // unprocessed goes once more on a new connection when its body can be
  // sent again (held whole, nothing streamed from `rest`).
  constexpr int kAttempts = 3;
  bool replayed = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::shared_ptr<H2UpstreamSession> session = h2_sessions_->acquire(key, requester, connect);
    if (!session) {
      http1 = true;
      co_return IoError::other("HTTP/1.1 upstream");
    }
    const asio::any_io_executor& there = session->executor();
    H2UpstreamSession::Opened opened =
        co_await asio::co_spawn(there, session->open(request), asio::use_awaitable);
    if (opened.outcome == H2UpstreamSession::Outcome::kRetry) continue;
    if (opened.outcome == H2UpstreamSession::Outcome::kHttp1) {
      h2_sessions_->mark_http1(key);
      http1 = true;
      if (opened.http1_connection) {
        connection = std::make_unique<UpstreamConnection>(std::move(*opened.http1_connection));
      }
      co_return IoError::other("HTTP/1.1 upstream");
    }
    if (opened.outcome == H2UpstreamSession::Outcome::kFailed) co_return IoError::other(opened.error);
    const std::shared_ptr<H2UpstreamSession::Stream> stream = opened.stream;
    if (cancel) cancel->on_cancel([session, stream] { session->reset(stream); });
    bool open = true;
    while (open && rest && !rest->done()) {
      IoResult<std::string_view> piece = co_await rest->read();
      if (!piece.ok()) {
        if (cancel) cancel->clear();
        session->reset(stream);
        co_return IoError::other("request body: " + piece.error().message);
      }
      open = co_await asio::co_spawn(
          there, session->push(stream, std::string(piece.value()), rest->done()),
          asio::use_awaitable);
    }
    H2UpstreamSession::Head head =
        co_await asio::co_spawn(there, session->head(stream), asio::use_awaitable);
    if (!head.response) {
      if (cancel) cancel->clear();
      if (!head.unprocessed) co_return IoError::invalid_data(head.error);
      const std::string text = request.url.host + ": " + head.error;
      if (!rest && !replayed && !(cancel && cancel->cancelled())) {
        log_utils::warn("[upstream] " + text + ": sending the request again on a new connection");
        replayed = true;
        --attempt;
        continue;
      }
      co_return IoError{std::make_error_code(std::errc::connection_aborted),
                        text + (replayed ? " (also after one retry on a new connection)"
                                         : " (its body streamed: not sent again)")};
    }
    auto body = std::make_unique<H2UpstreamBody>(session, stream, cancel);
    co_return UpstreamAnswer{std::move(*head.response), std::move(body)};
  }
  co_return IoError::other("no HTTP/2 connection to " + request.url.host + " took the request");
}

asio::awaitable<IoResult<UpstreamAnswer>> UpstreamClient::send_h1(
    UpstreamRequest& request, BodyReader* rest, std::unique_ptr<UpstreamConnection>& connection,
    bool reused, const std::shared_ptr<Cancellation>& cancel) const {
  HttpRequest& message = request.message;
  message.version(11);
  message.keep_alive(true);
  if (cancel) cancel->on_cancel([stream = &connection->stream()] { stream->close(); });
  Exchange result = co_await exchange(*connection, message, rest);
  // A pooled connection the server has closed meanwhile fails before any
  // response byte; the request then goes once more on a fresh connection.
  if (result.error && reused && !(cancel && cancel->cancelled()) &&
      (!result.wrote || result.error == http::error::end_of_stream ||
       result.error == asio::error::connection_reset || result.error == asio::error::eof)) {
    IoResult<AnyStream> opened = co_await open(request.url);
    if (!opened.ok()) co_return opened.error();
    connection = std::make_unique<UpstreamConnection>(std::move(opened.value()));
    if (cancel) cancel->on_cancel([stream = &connection->stream()] { stream->close(); });
    result = co_await exchange(*connection, message, rest);
  }
  if (result.error) {
    if (cancel) cancel->clear();
    co_return IoError{result.error,
                      "upstream exchange with " + request.url.host + " failed: " + result.failure};
  }
  HttpResponse head(result.parser->get().base());
  if (std::optional<std::string> fault = http_framing::ambiguity(head)) {
    if (cancel) cancel->clear();
    co_return IoError::invalid_data("upstream answer of " + request.url.host +
                                    " has ambiguous framing: " + *fault);
  }
  UpstreamBodyReader::GiveBack give_back =
      [pool = pool_, key = pool_key(request.url)](std::unique_ptr<UpstreamConnection> done) {
        put_idle(*pool, key, std::move(done));
      };
  auto body = std::make_unique<UpstreamBodyReader>(std::move(connection), std::move(result.parser),
                                                   std::move(give_back), cancel);
  co_return UpstreamAnswer{std::move(head), std::move(body)};
}

std::unique_ptr<UpstreamConnection> UpstreamClient::take_idle(const std::string& key) const {
  std::lock_guard lock(pool_->mutex);
  auto found = pool_->idle.find(key);
  if (found == pool_->idle.end() || found->second.empty()) return nullptr;
  std::unique_ptr<UpstreamConnection> connection = std::move(found->second.back());
  found->second.pop_back();
  return connection;
}

void UpstreamClient::put_idle(Pool& pool, const std::string& key,
                              std::unique_ptr<UpstreamConnection> connection) {
  std::lock_guard lock(pool.mutex);
  pool.idle[key].push_back(std::move(connection));
}

size_t UpstreamClient::idle_connections() const {
  std::lock_guard lock(pool_->mutex);
  size_t count = 0;
  for (const auto& [key, connections] : pool_->idle) count += connections.size();
  return count;
}

}  // namespace korva
