#include "llm/interceptor.h"

#include <cstdint>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "screening/call_deadline.h"
#include "llm/llm_exchange.h"
#include "module_defs/module_policy.h"
#include "proxy/ascii_text.h"
#include "proxy/header_masking.h"
#include "proxy/log_utils.h"

namespace korva {
namespace {

namespace asio = boost::asio;

template <typename T>
std::string shown(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_same_v<T, std::string>) return "Some(\"" + *value + "\")";
  else return "Some(" + std::to_string(*value) + ")";
}

// A count as the audit carries it: absent, or beyond the signed range, is 0.
int64_t signed_count(const std::optional<uint64_t>& count) {
  if (!count || *count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
  return static_cast<int64_t>(*count);
}

HeaderMap header_map(const boost::beast::http::fields& fields) {
  HeaderMap map;
  for (const auto& field : fields) {
    if (!ascii::is_text_value(field.value())) continue;
    map[ascii::to_lower(field.name_string())] = std::string(field.value());
  }
  return map;
}

// The detached LLM-call audit, given up at the deadline.
asio::awaitable<void> audit_in_time(std::shared_ptr<screening::AccessService> access,
                                    vex::AgentKey key, std::string llm, std::string url,
                                    int64_t in_tokens, int64_t out_tokens,
                                    std::chrono::milliseconds deadline) {
  auto audit = [access, key, llm, url, in_tokens, out_tokens] {
    return access->audit_llm_call(key, llm, url, in_tokens, out_tokens);
  };
  if (!co_await screening::call_with_deadline<void>(std::move(audit), deadline)) {
    log_utils::warn("[llm_interceptor] LLM-call audit did not finish within " +
                    std::to_string(deadline.count()) + " ms, given up");
  }
}

}  // namespace

std::unique_ptr<LlmInterceptor> LlmInterceptor::with_handlers(Handlers handlers,
                                                              screening::Screening screening) {
  return std::unique_ptr<LlmInterceptor>(new LlmInterceptor(
      std::make_shared<const Handlers>(std::move(handlers)), std::move(screening)));
}

std::unique_ptr<Interceptor> LlmInterceptor::box_clone() const {
  return std::unique_ptr<LlmInterceptor>(new LlmInterceptor(handlers_, screening_));
}

asio::awaitable<std::optional<HttpResponse>> LlmInterceptor::intercept_request(
    UpstreamRequest& request, const std::string& body,
    std::optional<asio::ip::tcp::endpoint> peer) {
  PendingRequest pending;
  pending.method = std::string(request.message.method_string());
  pending.url = request.url.scheme + "://" + request.url.authority() + request.url.path_and_query;
  // Only a whole body can be an API call's JSON.
  if (request.body_whole) pending.body = body;
  pending.peer = peer;
  {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    slot_ = std::move(pending);
  }
  co_return std::nullopt;
}

asio::awaitable<void> LlmInterceptor::inspect_response_body(
    unsigned status, const boost::beast::http::fields& headers, const std::string& decoded_body,
    Flow& flow) {
  std::optional<PendingRequest> pending;
  {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    pending.swap(slot_);
  }
  if (!pending) {
    log_utils::warn(
        "[llm_interceptor] inspect_response_body: no pending request captured in "
        "intercept_request, skipping LLM analysis");
    co_return;
  }
  LlmExchange exchange;
  exchange.response_headers = header_map(headers);
  exchange.request_method = std::move(pending->method);
  exchange.request_url = pending->url;
  exchange.request_body = std::move(pending->body);
  exchange.response_body = decoded_body;
  exchange.response_status = static_cast<uint16_t>(std::min(status, 65535u));
  for (const std::unique_ptr<LlmHandler>& handler : *handlers_) {
    if (!handler->matches(exchange)) continue;
    handler->extract(exchange, flow);
    log_utils::info("[llm_interceptor] handler '" + std::string(handler->name()) +
                    "' matched: model=" + shown(flow.model) +
                    " in_tokens=" + shown(flow.input_tokens) +
                    " out_tokens=" + shown(flow.output_tokens));
    if (flow.model) {
      log_utils::info("[llm_interceptor] LLM model detected, calling report_llm_call_to_vex");
      // A key in the URL's query (Gemini's ?key=) is the caller's own
      // secret: neither the log nor the audit gets it.
      const std::string url = shown_url(pending->url, LoggingConfig().masked_headers);
      report_llm_call_to_vex(flow, url, screening_.services->identity_for(pending->peer),
                             co_await asio::this_coro::executor);
    } else {
      log_utils::warn(
          "[llm_interceptor] handler matched but flow.model is None, skipping "
          "report_llm_call_to_vex");
    }
    co_return;
  }
}

void LlmInterceptor::report_llm_call_to_vex(const Flow& flow, const std::string& url,
                                            const std::optional<vex::AgentIdentityInfo>& identity,
                                            const asio::any_io_executor& executor) const {
  std::shared_ptr<screening::AccessService> access = screening_.services->access();
  if (!access) {
    log_utils::warn("[llm_interceptor] VEX service not available, skipping VEX integration");
    return;
  }
  if (!identity) {
    log_utils::warn(
        "[llm_interceptor] No identity context for AI agent, skipping VEX integration");
    return;
  }
  std::optional<vex::AgentKey> key = vex::derive_agent_key(*identity);
  if (!key) {
    log_utils::warn(
        "[llm_interceptor] Failed to derive AI agent key from identity context, skipping VEX "
        "integration");
    return;
  }
  if (!flow.model) {
    log_utils::warn("[llm_interceptor] Failed to derive LLM name, skipping VEX integration");
    return;
  }
  const int64_t in_tokens = signed_count(flow.input_tokens);
  const int64_t out_tokens = signed_count(flow.output_tokens);
  log_utils::info("[llm_interceptor] LLM call detected: llm=" + *flow.model + " url=" + url +
                  " in_tokens=" + std::to_string(in_tokens) +
                  " out_tokens=" + std::to_string(out_tokens));
  asio::co_spawn(executor,
                 audit_in_time(std::move(access), *key, *flow.model, url, in_tokens, out_tokens,
                               screening_.call_deadline),
                 asio::detached);
}

}  // namespace korva
