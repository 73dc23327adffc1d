#include "proxy/http1_server.h"

#include <cstdint>
#include <limits>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "proxy/ascii_text.h"
#include "proxy/client_gone_watch.h"
#include "proxy/http1_answer.h"
#include "proxy/http1_body_reader.h"
#include "proxy/http_framing.h"
#include "proxy/lazy_timer.h"
#include "proxy/read_deadline.h"
#include "proxy/upgrade_handover.h"
#include "proxy/websocket.h"

namespace korva::http_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr uint32_t kHeaderLimit = 64 * 1024;
// The first read of a request head; the parser reads on as it needs.
constexpr size_t kFirstRead = 1024;

HttpResponse plain(http::status status, std::string body) {
  HttpResponse response(status, 11);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}


bool expects_continue(const HttpRequest& head) {
  const auto expect = head.find(http::field::expect);
  return head.version() >= 11 && expect != head.end() &&
         ascii::iequals(expect->value(), "100-continue");
}

// A TLS client may close without close_notify, as many do between
// requests: that too is a plain close.
bool client_closed(const boost::system::error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::eof ||
         error == asio::error::connection_reset || error == asio::ssl::error::stream_truncated;
}

// The 400 answer that ends the connection.
HttpResponse bad_request() {
  HttpResponse refusal = titled(plain(http::status::bad_request, "Bad Request"));
  refusal.keep_alive(false);
  return refusal;
}

// The tunnel's answer to an upgrade request; a refusal or a take-over.
asio::awaitable<UpgradeAnswer> upgrade_answer(const HttpProxy& proxy, HttpRequest& head,
                                              const ClientConnection& client) {
  std::shared_ptr<const UpgradeHandler> handler = upgrade_handover::handler();
  if (!handler) {
    co_return UpgradeAnswer{plain(http::status::not_implemented, "WebSocket upgrade not supported"),
                            nullptr};
  }
  std::variant<std::string, HttpResponse> authority =
      request_authority(*client.callback, client.module_id, head);
  if (auto* refusal = std::get_if<HttpResponse>(&authority)) {
    co_return UpgradeAnswer{std::move(*refusal), nullptr};
  }
  const std::string& host = std::get<std::string>(authority);
  std::optional<TargetUrl> target = build_target_url(proxy.target_settings(), host, head.target());
  if (!target) {
    co_return UpgradeAnswer{proxy_error_response(*client.callback, client.module_id,
                                                 is_self_addressed(proxy.target_settings(), host)
                                                     ? "instance url not set"
                                                     : "invalid target url for " + host),
                            nullptr};
  }
  UpgradeHandover handover{std::move(head),   std::move(*target), proxy.shared_config(),
                           proxy.port(),      proxy.is_tls(),     client.peer,
                           client.callback,   client.module_id,   proxy.upstream_tls().websocket};
  UpgradeAnswer answer = co_await (*handler)(handover);
  co_return answer;
}

}  // namespace

HttpResponse titled(HttpResponse response) {
  HttpResponse out(response.result(), response.version());
  out.reason(response.reason());
  for (const auto& field : response) out.insert(title_case(field.name_string()), field.value());
  out.body() = std::move(response.body());
  return out;
}

std::string title_case(std::string_view name) {
  std::string out(name);
  bool start = true;
  for (char& c : out) {
    c = start && c >= 'a' && c <= 'z'    ? static_cast<char>(c - 32)
        : !start && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32)
                                         : c;
    start = c == '-';
  }
  return out;
}

asio::awaitable<std::optional<std::string>> serve_http1(AnyStream& stream, const HttpProxy& proxy,
                                                        const ClientConnection& client,
                                                        std::string read_ahead) {
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(read_ahead.size()), asio::buffer(read_ahead)));
  read_ahead = std::string();
  boost::system::error_code error;
  ClientGoneWatch client_gone(stream.socket());
  // The idle and head deadlines of each request, and the wait for each
  // upstream answer's head, on timers kept for the connection.
  LazyTimer read_timer(stream.socket().get_executor());
  LazyTimer answer_timer(stream.socket().get_executor());
  for (;;) {
    RequestBodyParser parser;
    parser.header_limit(kHeaderLimit);
    // No limit. Beast 1.74 compares a Content-Length against an empty limit
    // as larger, so "none" would refuse every body: the largest value it is.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (buffer.size() == 0) {
      // A connection waiting for its next request holds no buffer.
      buffer.shrink_to_fit();
      const ReadDeadline idle(stream.socket(), client.deadlines.idle, read_timer);
      const IdleConnections::Waiting waiting(client.deadlines.idle_connections, stream.socket());
      const size_t read = co_await stream.async_read_some(
          buffer.prepare(kFirstRead), asio::redirect_error(asio::use_awaitable, error));
      buffer.commit(read);
      if (idle.expired() || waiting.closed()) co_return std::nullopt;
    }
    bool head_timed_out = false;
    if (!error) {
      // A head read whole is parsed in place: no read and no deadline.
      buffer.consume(parser.put(buffer.data(), error));
      if (error == http::error::need_more) error = {};
    }
    if (!error && !parser.is_header_done()) {
      const ReadDeadline head(stream.socket(), client.deadlines.head, read_timer);
      co_await http::async_read_header(stream, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, error));
      head_timed_out = head.expired();
    }
    if (error && client_closed(error) && buffer.size() == 0) co_return std::nullopt;
    if (head_timed_out) {
      HttpResponse refusal = titled(plain(http::status::request_timeout, "Request Timeout"));
      refusal.keep_alive(false);
      co_await http::async_write(stream, refusal, asio::redirect_error(asio::use_awaitable, error));
      co_return "request head not complete within " +
          std::to_string(client.deadlines.head.count()) + " s";
    }
    std::optional<std::string> fault;
    if (error) {
      fault = error.message();
    } else {
      fault = http_framing::request_fault(parser.get());
    }
    if (fault) {
      co_await http::async_write(stream, bad_request(),
                                 asio::redirect_error(asio::use_awaitable, error));
      co_return "bad request: " + *fault;
    }
    HttpRequest head(parser.get().base());

    if (websocket::is_websocket_upgrade(head)) {
      UpgradeAnswer answer = co_await upgrade_answer(proxy, head, client);
      co_await http::async_write(stream, answer.response,
                                 asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return error.message();
      if (!answer.take_over) {
        if (!answer.response.keep_alive()) co_return std::nullopt;
        continue;
      }
      const auto unread = buffer.data();
      std::string client_bytes(static_cast<const char*>(unread.data()), unread.size());
      co_await answer.take_over(std::move(stream), std::move(client_bytes));
      co_return std::nullopt;
    }

    if (!parser.is_done() && expects_continue(head)) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(kContinue),
                                 asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return error.message();
    }
    ClientBodyReader body(stream, buffer, parser);
    const bool head_request = head.method() == http::verb::head;
    const unsigned version = head.version();
    const bool keep_alive = head.keep_alive();
    // A client that goes away ends the request's upstream exchange, and
    // the connection with it.
    ClientConnection request_client = client;
    request_client.cancel = std::make_shared<Cancellation>();
    request_client.answer_timer = &answer_timer;
    const Cancellation& gone = *request_client.cancel;
    client_gone.watch(request_client.cancel);
    ProxyAnswer answer = co_await handle_request(proxy.clone(), head, &body, request_client);
    if (gone.cancelled()) co_return std::nullopt;
    if (answer.body_failed) {
      if (!body.bad_framing()) co_return std::string("request body could not be read");
      co_await http::async_write(stream, bad_request(),
                                 asio::redirect_error(asio::use_awaitable, error));
      co_return std::string("bad request: body framing");
    }
    // What the answer left of the body would be read as the next request:
    // a little is read past, more ends the connection after the answer.
    co_await skip_body(body);
    bool reusable = keep_alive && body.done();
    std::optional<std::string> failure =
        co_await send_answer(stream, answer, reusable, head_request, version);
    client_gone.stop();
    if (gone.cancelled()) co_return std::nullopt;
    if (failure) co_return failure;
    if (!reusable) co_return std::nullopt;
  }
}

}  // namespace korva::http_proxy
