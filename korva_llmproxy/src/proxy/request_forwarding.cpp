#include "proxy/request_forwarding.h"

#include <variant>

#include "proxy/ascii_text.h"
#include "proxy/body_decoder.h"
#include "proxy/flow_data.h"
#include "proxy/flow_store.h"
#include "proxy/header_masking.h"
#include "proxy/log_utils.h"
#include "proxy/websocket.h"

namespace korva::http_proxy {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

std::string tag(const ClientConnection& client) { return "[" + client.module_id + "] "; }

void log_headers(const CallbackSlot& callback, const std::string& prefix,
                 const http::fields& fields, const ModulePolicy& config,
                 void (*write)(const CallbackSlot&, const std::string&)) {
  for (const auto& field : fields) {
    if (!ascii::is_text_value(field.value())) continue;
    write(callback, prefix + "  " + std::string(field.name_string()) + ": " +
                        shown_header_value(field.name_string(), field.value(),
                                           config.logging.masked_headers));
  }
}

// Name to printable value, a later value of a name replacing an earlier
// one; credential values masked when `masked` is given.
HeaderMap header_map(const http::fields& fields, const std::vector<std::string>* masked) {
  HeaderMap map;
  for (const auto& field : fields) {
    if (!ascii::is_text_value(field.value())) continue;
    const std::string name = ascii::to_lower(field.name_string());
    map[name] =
        masked ? shown_header_value(name, field.value(), *masked) : std::string(field.value());
  }
  return map;
}

bool status_has_body(unsigned status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

HttpResponse client_response(HttpResponse upstream, bool head_request) {
  HttpResponse response(upstream.result(), 11);
  response.reason(upstream.reason());
  bool has_length = false;
  for (const auto& field : upstream) {
    if (websocket::is_hop_by_hop(field.name_string())) continue;
    if (ascii::iequals(field.name_string(), "content-length")) has_length = true;
    response.insert(field.name_string(), field.value());
  }
  response.body() = std::move(upstream.body());
  if (!has_length && !head_request && status_has_body(upstream.result_int())) {
    response.content_length(response.body().size());
  }
  return response;
}

asio::awaitable<HttpResponse> handle_request(HttpProxy& proxy, HttpRequest& request,
                                             const ClientConnection& client) {
  const CallbackSlot& callback = *client.callback;
  const ModulePolicy& config = proxy.config();
  const std::string prefix = tag(client);
  std::variant<std::string, HttpResponse> authority =
      request_authority(callback, client.module_id, request);
  if (auto* refusal = std::get_if<HttpResponse>(&authority)) co_return std::move(*refusal);
  const std::string& host = std::get<std::string>(authority);

  std::optional<TargetUrl> target =
      build_target_url(proxy.target_settings(), host, request.target());
  if (!target) {
    co_return proxy_error_response(callback, client.module_id,
                                   is_self_addressed(proxy.target_settings(), host)
                                       ? "instance url not set"
                                       : "invalid target url for " + host);
  }
  const std::string target_text =
      target->scheme + "://" + target->authority() + target->path_and_query;
  UpstreamRequest upstream = build_upstream_request(request, *target);

  if (log_utils::requests_enabled() && config.logging.log_requests) {
    log_utils::log_request(callback, prefix +
                                         "HTTP method:" + std::string(request.method_string()) +
                                         " uri:" + std::string(request.target()));
    log_utils::log_request(callback, prefix + "Original Host:" + host);
    log_utils::log_request(callback, prefix + "Target URL: " + target_text);
    log_utils::log_request(callback, prefix + "Request headers:");
    log_headers(callback, prefix, upstream.message, config, log_utils::log_request);
  }

  std::optional<HttpResponse> hook_answer =
      co_await proxy.interceptor().intercept_request(upstream, request.body(), client.peer);
  if (hook_answer) co_return std::move(*hook_answer);
  const HeaderMap request_headers = header_map(upstream.message, nullptr);
  HeaderMap recorded_request_headers = header_map(upstream.message, &config.logging.masked_headers);

  const std::string protocol(http_protocol_name(client.protocol));
  const std::string is_tls = proxy.is_tls() ? "true" : "false";
  log_utils::log_conn(callback,
                      prefix +
                          "Upstream connection: method=" + std::string(request.method_string()) +
                          " url=" + target_text + " protocol=" + protocol + " is_tls=" + is_tls,
                      log_utils::kDebug);
  log_utils::log_conn(callback,
                      client_choice_line(client.module_id, client.protocol, proxy.is_tls()),
                      log_utils::kDebug);
  const std::string method(request.method_string());
  IoResult<HttpResponse> answer =
      co_await proxy.client_for(client.protocol).send(std::move(upstream));
  if (!answer.ok()) {
    log_utils::log_conn(callback,
                        prefix + "Upstream request failed: " + answer.error().message +
                            " (is_tls=" + is_tls + " protocol=" + protocol + ")",
                        log_utils::kError);
    co_return proxy_error_response(callback, client.module_id, answer.error().message);
  }
  const HttpResponse& from_upstream = answer.value();
  const std::string status =
      std::to_string(from_upstream.result_int()) + " " +
      std::string(from_upstream.reason().empty() ? http::obsolete_reason(from_upstream.result())
                                                 : from_upstream.reason());
  log_utils::log_conn(callback,
                      prefix + "Upstream response received: status=" + status +
                          " body_size=" + std::to_string(from_upstream.body().size()) + " bytes",
                      log_utils::kDebug);
  // A body without a coding is its own decoded form: no copy of it is made.
  const auto encoding = from_upstream.find(http::field::content_encoding);
  const std::string decoded_copy =
      encoding == from_upstream.end()
          ? std::string()
          : decode_body(from_upstream.body(), encoding->value(), config.proxy.max_decoded_body);
  const std::string& decoded =
      encoding == from_upstream.end() ? from_upstream.body() : decoded_copy;

  if (log_utils::responses_enabled() && config.logging.log_responses) {
    log_utils::log_response(callback, prefix + "Response status: " + status);
    log_utils::log_response(callback, prefix + "Response headers:");
    log_headers(callback, prefix, from_upstream, config, log_utils::log_response);
    log_utils::log_response(callback,
                            prefix + "Response body (" + std::to_string(decoded.size()) +
                                " bytes): " + flow_data::body_text(decoded, decoded.size()));
  }

  Flow flow = flow_data::new_flow(flow_data::next_flow_id());
  flow.host = host;
  flow.protocol = proxy.is_tls() ? "HTTPS" : "HTTP";
  flow.http_version = client.protocol == HttpProtocol::kHttp2 ? "HTTP/2" : "HTTP/1.1";
  flow.response_status = static_cast<uint16_t>(from_upstream.result_int());
  if (auto agent = request_headers.find("user-agent"); agent != request_headers.end()) {
    flow.user_agent = agent->second;
  }
  co_await proxy.interceptor().inspect_response_body(from_upstream.result_int(), from_upstream,
                                                     decoded, flow);
  // The record takes what it needs of the upstream answer first: the
  // client's answer then takes over its body instead of copying it.
  std::shared_ptr<FlowSink> store = config.dashboard.enabled ? flow_store::get() : nullptr;
  if (store) {
    const size_t limit = store->max_body_size();
    flow.request_method = method;
    flow.request_url = target_text;
    flow.request_headers = std::move(recorded_request_headers);
    flow.response_headers = header_map(from_upstream, &config.logging.masked_headers);
    flow.raw_request = flow_data::body_text(request.body(), limit);
    flow.raw_response = flow_data::body_text(decoded, limit);
  }
  HttpResponse response =
      client_response(std::move(answer.value()), request.method() == http::verb::head);
  if (std::optional<HttpResponse> replacement = proxy.interceptor().on_response(response)) {
    co_return std::move(*replacement);
  }
  if (store) co_await store->add_flow(std::move(flow));
  co_return response;
}

}  // namespace korva::http_proxy
