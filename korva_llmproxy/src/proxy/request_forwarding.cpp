#include "proxy/request_forwarding.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "proxy/ascii_text.h"
#include "proxy/flow_data.h"
#include "proxy/flow_store.h"
#include "proxy/header_lines.h"
#include "proxy/header_masking.h"
#include "proxy/http_framing.h"
#include "proxy/upstream_exchange.h"
#include "proxy/log_utils.h"

namespace korva::http_proxy {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// What holding may go past its limit by: the last piece read.
constexpr uint64_t kHoldSlack = 64 * 1024;

// Reads `rest` on into `body` until the body has ended or `body` holds
// more than `limit` bytes; false when reading failed.
asio::awaitable<bool> hold_body(std::string& body, BodyReader* rest, uint64_t limit,
                                std::optional<uint64_t> declared) {
  // With the length known, the room is made once: growing by doubling would
  // for a moment hold the old copy and a new one of up to twice the size.
  // Room not written to yet costs no memory.
  if (rest && !rest->done() && declared) {
    body.reserve(static_cast<size_t>(std::min(*declared, limit + kHoldSlack)));
  }
  while (rest && !rest->done() && body.size() <= limit) {
    IoResult<std::string_view> piece = co_await rest->read();
    if (!piece.ok()) co_return false;
    body.append(piece.value());
  }
  co_return true;
}

// The upstream request's body: the held part and, when it goes on, its
// framing (the length the client declared, else chunks).
void set_upstream_body(HttpRequest& message, const HttpRequest& client, std::string held,
                       bool whole) {
  const auto length = client.find(http::field::content_length);
  const bool framed = length != client.end() || client.count(http::field::transfer_encoding) > 0;
  message.body() = std::move(held);
  if (whole) {
    if (framed || !message.body().empty()) message.content_length(message.body().size());
  } else if (length != client.end()) {
    message.content_length(std::stoull(std::string(length->value())));
  } else {
    message.chunked(true);
  }
}

// The flow of a request about to go upstream, as far as the request
// fills it.
void start_flow(AnswerRecord& record, const HttpRequest& request, const UpstreamRequest& upstream,
                const std::string& host, const std::string& target_text, HttpProtocol protocol) {
  const ModulePolicy& config = record.proxy.config();
  Flow& flow = record.flow;
  flow = flow_data::new_flow(flow_data::next_flow_id());
  flow.host = host;
  flow.protocol = record.proxy.is_tls() ? "HTTPS" : "HTTP";
  flow.http_version = protocol == HttpProtocol::kHttp2 ? "HTTP/2" : "HTTP/1.1";
  // The last User-Agent with a text value, as the recorded headers keep it.
  const auto [agents, agents_end] = upstream.message.equal_range(http::field::user_agent);
  for (auto agent = agents; agent != agents_end; ++agent) {
    if (ascii::is_text_value(agent->value())) flow.user_agent = std::string(agent->value());
  }
  record.store = config.dashboard.enabled ? flow_store::get() : nullptr;
  if (record.store) {
    const size_t limit = record.store->max_body_size();
    flow.request_method = std::string(request.method_string());
    flow.request_url = shown_url(target_text, config.logging.masked_headers);
    flow.request_headers = header_map(upstream.message, &config.logging.masked_headers);
    flow.raw_request = flow_data::body_text(upstream.message.body(), limit);
  }
}

// The flow of an answer the proxy gave in the upstream's place.
Flow refused_flow(const AnswerRecord& record, const HttpResponse& answer) {
  const ModulePolicy& config = record.proxy.config();
  Flow flow = record.flow;
  flow.status = "refused";
  flow.response_status = static_cast<uint16_t>(answer.result_int());
  flow.response_headers = header_map(answer, &config.logging.masked_headers);
  flow.raw_response = flow_data::body_text(answer.body(), record.store->max_body_size());
  return flow;
}

}  // namespace

asio::awaitable<ProxyAnswer> handle_request(HttpProxy proxy, HttpRequest& request,
                                            BodyReader* rest, const ClientConnection& client) {
  auto record = std::make_shared<AnswerRecord>(
      AnswerRecord{std::move(proxy), client.callback, "[" + client.module_id + "] "});
  HttpProxy& own = record->proxy;
  const CallbackSlot& callback = *client.callback;
  const ModulePolicy& config = own.config();
  const std::string& prefix = record->prefix;
  std::variant<std::string, HttpResponse> authority =
      request_authority(callback, client.module_id, request);
  if (auto* refusal = std::get_if<HttpResponse>(&authority)) {
    co_return ProxyAnswer{std::move(*refusal), nullptr};
  }
  const std::string& host = std::get<std::string>(authority);

  std::optional<TargetUrl> target = build_target_url(own.target_settings(), host, request.target());
  if (!target) {
    co_return ProxyAnswer{proxy_error_response(callback, client.module_id,
                                               is_self_addressed(own.target_settings(), host)
                                                   ? "instance url not set"
                                                   : "invalid target url for " + host),
                          nullptr};
  }
  const uint64_t hold_limit = config.proxy.max_decoded_body;
  if (!co_await hold_body(request.body(), rest, hold_limit,
                          http_framing::declared_length(request))) {
    co_return ProxyAnswer{HttpResponse(), nullptr, true};
  }
  const bool whole = !rest || rest->done();
  const TargetUrl recorded = without_default_port(*target);
  const std::string target_text =
      recorded.scheme + "://" + recorded.authority() + recorded.path_and_query;
  std::string held = std::move(request.body());
  request.body().clear();
  UpstreamRequest upstream = build_upstream_request(request, *target);
  set_upstream_body(upstream.message, request, std::move(held), whole);
  upstream.body_whole = whole;

  if (log_utils::requests_enabled() && config.logging.log_requests) {
    log_utils::log_request(callback, prefix +
                                         "HTTP method:" + std::string(request.method_string()) +
                                         " uri:" +
                                         shown_url(request.target(), config.logging.masked_headers));
    log_utils::log_request(callback, prefix + "Original Host:" + host);
    log_utils::log_request(callback, prefix + "Target URL: " +
                                         shown_url(target_text, config.logging.masked_headers));
    log_utils::log_request(callback, prefix + "Request headers:");
    log_headers(callback, prefix, upstream.message, config, log_utils::log_request);
  }

  std::optional<HttpResponse> hook_answer = co_await own.interceptor().intercept_request(
      upstream, upstream.message.body(), client.peer);
  const std::string recorded_host = without_default_port(host, own.is_tls() ? "https" : "http");
  start_flow(*record, request, upstream, recorded_host, target_text, client.protocol);
  if (hook_answer) {
    // A refused MCP tool call and the like are flows too, marked refused.
    if (record->store) co_await record->store->add_flow(refused_flow(*record, *hook_answer));
    co_return ProxyAnswer{std::move(*hook_answer), nullptr};
  }
  const std::string method(request.method_string());
  ProxyAnswer answer = co_await exchange_upstream(record, upstream, whole ? nullptr : rest, method,
                                                  target_text, client);
  co_return answer;
}

}  // namespace korva::http_proxy
