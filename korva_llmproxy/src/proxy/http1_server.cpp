#include "proxy/http1_server.h"

#include <cstdint>
#include <limits>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "proxy/ascii_text.h"
#include "proxy/http_framing.h"
#include "proxy/upgrade_handover.h"
#include "proxy/websocket.h"

namespace korva::http_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr uint32_t kHeaderLimit = 64 * 1024;

HttpResponse plain(http::status status, std::string body) {
  HttpResponse response(status, 11);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

// The response with its header names in title case.
HttpResponse titled(HttpResponse response) {
  HttpResponse out(response.result(), response.version());
  out.reason(response.reason());
  for (const auto& field : response) out.insert(title_case(field.name_string()), field.value());
  out.body() = std::move(response.body());
  return out;
}

bool expects_continue(const HttpRequest& head) {
  const auto expect = head.find(http::field::expect);
  return head.version() >= 11 && expect != head.end() &&
         ascii::iequals(expect->value(), "100-continue");
}

bool client_closed(const boost::system::error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::eof ||
         error == asio::error::connection_reset;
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
  UpgradeHandover handover{std::move(head), std::move(*target), proxy.shared_config(),
                           proxy.port(),    proxy.is_tls(),     client.peer,
                           client.callback, client.module_id};
  UpgradeAnswer answer = co_await (*handler)(handover);
  co_return answer;
}

}  // namespace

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
                                                        const ClientConnection& client) {
  beast::flat_buffer buffer;
  boost::system::error_code error;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // No limit. Beast 1.74 compares a Content-Length against an empty limit
    // as larger, so "none" would refuse every body: the largest value it is.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, error));
    if (error && client_closed(error) && buffer.size() == 0) co_return std::nullopt;
    std::optional<std::string> fault;
    if (error) {
      fault = error.message();
    } else {
      fault = http_framing::ambiguity(parser.get());
    }
    if (fault) {
      HttpResponse refusal = titled(plain(http::status::bad_request, "Bad Request"));
      refusal.keep_alive(false);
      co_await http::async_write(stream, refusal, asio::redirect_error(asio::use_awaitable, error));
      co_return "bad request: " + *fault;
    }

    if (websocket::is_websocket_upgrade(parser.get())) {
      HttpRequest head = parser.release();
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

    if (!parser.is_done()) {
      if (expects_continue(parser.get())) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(kContinue),
                                   asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return error.message();
      }
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return error.message();
    }
    HttpRequest request = parser.release();
    const bool keep_alive = request.keep_alive();
    HttpProxy copy = proxy.clone();
    HttpResponse response = titled(co_await handle_request(copy, request, client));
    response.keep_alive(keep_alive);
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return error.message();
    if (!keep_alive) co_return std::nullopt;
  }
}

}  // namespace korva::http_proxy
