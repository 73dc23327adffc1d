#include "proxy/websocket/upgrade.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "korva/utf8.h"
#include "proxy/ascii_text.h"
#include "proxy/header_masking.h"
#include "proxy/log_utils.h"
#include "proxy/websocket/relay.h"

namespace korva::websocket {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int32_t kDebug = 0;
constexpr int32_t kInfo = 1;
constexpr int32_t kWarning = 2;

// The client's headers whose values are text, masked where the policy says
// (a later value of a repeated name wins).
HeaderMap request_header_map(const RequestHead& head, const std::vector<std::string>& masked) {
  HeaderMap map;
  for (const auto& field : head) {
    if (!ascii::is_text_value(field.value())) continue;
    const std::string name = ascii::to_lower(field.name_string());
    map[name] = shown_header_value(name, field.value(), masked);
  }
  return map;
}

HeaderMap response_header_map(const HeaderList& headers, const std::vector<std::string>& masked) {
  HeaderMap map;
  for (const auto& [name, value] : headers) map[name] = shown_header_value(name, value, masked);
  return map;
}

// The handshake text as records show it: what goes upstream, with the
// masked headers' values masked.
std::string recorded_request_text(const RequestHead& head, const std::vector<std::string>& masked) {
  RequestHead shown;
  shown.method_string(head.method_string());
  shown.target(shown_url(head.target(), masked));
  shown.version(head.version());
  for (const auto& field : head) {
    shown.insert(field.name_string(), shown_header_value(field.name_string(), field.value(), masked));
  }
  return to_utf8_lossy(build_upgrade_request(shown));
}

// The record of an upgrade the upstream refused.
Flow refused_flow(const UpgradeRequest& request, HeaderMap request_headers,
                  HeaderMap response_headers, uint16_t status, const std::string& raw_request,
                  const std::string& body, size_t limit) {
  Flow flow = flow_data::new_flow(flow_data::next_flow_id());
  flow.host = request.host;
  flow.protocol = request.tls ? "WSS" : "WS";
  flow.http_version = "HTTP/1.1";
  flow.response_status = status;
  flow.request_method = "GET";
  flow.request_url = shown_url(target_text(request.target), request.masked_headers);
  flow.request_headers = std::move(request_headers);
  flow.response_headers = std::move(response_headers);
  flow.raw_request = flow_data::truncate_body(raw_request, limit);
  flow.raw_response = flow_data::body_text(body, limit);
  return flow;
}

}  // namespace

std::string target_text(const TargetUrl& target) {
  return target.scheme + "://" + target.authority() + target.path_and_query;
}

asio::awaitable<UpgradeOutcome> handle_upgrade(UpgradeRequest request) {
  const CallbackSlot& log = *request.log;
  const std::string tag = "[" + request.tag + "] ";
  // The target as records and log lines show it.
  const std::string uri = shown_url(target_text(request.target), request.masked_headers);
  log_utils::log_conn(log,
                      tag + "WebSocket upgrade: " + std::string(request.head.method_string()) + " " +
                          uri + " (tls=" + (request.tls ? "true" : "false") + ")",
                      kInfo);
  const std::string upgrade_text = build_upgrade_request(request.head);
  const std::string raw_request = recorded_request_text(request.head, request.masked_headers);
  HeaderMap request_headers = request_header_map(request.head, request.masked_headers);

  std::optional<TunnelMemory::Share> memory = TunnelMemory::process().reserve(2 * kDirectionBytes);
  if (!memory) {
    log_utils::log_error(log, tag + "WebSocket: refused, the tunnels' memory bound is reached");
    Response refusal = proxy_error_response("Proxy Error: too many WebSocket tunnels");
    refusal.result(boost::beast::http::status::service_unavailable);
    co_return UpgradeOutcome{std::move(refusal), {}};
  }
  IoResult<UpstreamStream> connected = co_await connect_upstream(request.connector, request.target,
                                                            request.upstream_tls);
  if (!connected.ok()) {
    log_utils::log_error(log, tag + "WebSocket: upstream connect failed: " + connected.error().message);
    co_return UpgradeOutcome{proxy_error_response("Proxy Error: WebSocket upstream connect failed"), {}};
  }
  UpstreamStream upstream = std::move(connected.value());
  boost::system::error_code error;
  co_await asio::async_write(*upstream.stream, asio::buffer(upgrade_text),
                             asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    log_utils::log_error(log, tag + "WebSocket: handshake write failed: " + error.message());
    co_return UpgradeOutcome{proxy_error_response("Proxy Error: WebSocket handshake write failed"), {}};
  }
  IoResult<HeadRead> read = co_await read_response_head(*upstream.stream);
  if (!read.ok()) {
    log_utils::log_error(log, tag + "WebSocket: response head read failed: " + read.error().message);
    co_return UpgradeOutcome{proxy_error_response("Proxy Error: WebSocket upstream response read failed"),
                            {}};
  }
  HeadRead& answer = read.value();
  for (const auto& [name, value] : answer.head.headers) {
    if (!is_valid_header(name, value)) {
      log_utils::log_conn(log, tag + "WebSocket: upstream header line dropped: " + to_utf8_lossy(name),
                          kDebug);
    }
  }
  HeaderMap response_headers = response_header_map(answer.head.headers, request.masked_headers);

  if (answer.head.status == 101) {
    log_utils::log_conn(log, tag + "WebSocket: upstream accepted upgrade (101), starting tunnel", kInfo);
    HeaderList lower_case;
    for (const auto& [name, value] : answer.head.headers) lower_case.emplace_back(ascii::to_lower(name), value);
    TunnelRecord record{request.host, uri, request.tls, std::move(request_headers),
                        std::move(response_headers), raw_request};
    UpgradeOutcome accepted{build_client_response(101, lower_case, ""), std::nullopt};
    accepted.tunnel.emplace(std::move(upstream), std::move(answer.leftover), std::move(record),
                            request.recorder, request.log, request.tag, std::move(*memory));
    co_return accepted;
  }

  IoResult<std::string> body =
      co_await read_response_body(*upstream.stream, answer.head.headers, std::move(answer.leftover));
  if (!body.ok()) {
    log_utils::log_error(log, tag + "WebSocket: response body read failed: " + body.error().message);
    co_return UpgradeOutcome{proxy_error_response("Proxy Error: WebSocket upstream response read failed"),
                            {}};
  }
  log_utils::log_conn(log,
                      tag + "WebSocket: upstream rejected upgrade with status " +
                          std::to_string(answer.head.status),
                      kWarning);
  if (request.recorder) {
    co_await request.recorder->add_flow(refused_flow(request, std::move(request_headers),
                                                     std::move(response_headers), answer.head.status,
                                                     raw_request, body.value(),
                                                     request.recorder->max_body_size()));
  }
  co_return UpgradeOutcome{build_client_response(answer.head.status, answer.head.headers, body.value()),
                          {}};
}

}  // namespace korva::websocket
