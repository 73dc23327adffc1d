#include "proxy/upstream_exchange.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "proxy/body_decoder.h"
#include "proxy/cancellation.h"
#include "proxy/header_lines.h"
#include "proxy/header_masking.h"
#include "proxy/http_framing.h"
#include "proxy/inspected_body.h"
#include "proxy/lazy_timer.h"
#include "proxy/log_utils.h"
#include "proxy/upstream_request.h"
#include "proxy/websocket.h"

namespace korva::http_proxy {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// An answer whose body failed after its head had gone to the client, or
// whose client went away: logged, and its flow marked failed with what of
// the body had come.
void fail_answer(AnswerRecord& record, const std::string& kept, uint64_t total,
                 const std::string& error) {
  const bool gone = record.cancel && record.cancel->cancelled();
  log_utils::log_conn(*record.callback,
                      record.prefix + "Upstream response cut off: status=" + record.status +
                          " after " + std::to_string(total) + " body bytes: " +
                          (gone ? std::string("the client went away") : error),
                      gone ? log_utils::kDebug : log_utils::kError);
  if (!record.store) return;
  Flow& flow = record.flow;
  flow.status = "failed";
  flow.response_headers = header_map(record.head, &record.proxy.config().logging.masked_headers);
  flow.raw_response = flow_data::body_text(kept, total, record.store->max_body_size());
}

// Decodes, logs and inspects the kept start of the answer's body and
// records the flow; a failed body's flow is recorded as failed.
asio::awaitable<void> finish_answer(std::shared_ptr<AnswerRecord> record, std::string kept,
                                    uint64_t total, std::optional<std::string> error) {
  if (error) {
    fail_answer(*record, kept, total, *error);
    if (record->store) co_await record->store->add_flow(std::move(record->flow));
    co_return;
  }
  const CallbackSlot& callback = *record->callback;
  const ModulePolicy& config = record->proxy.config();
  const std::string& prefix = record->prefix;
  const HttpResponse& head = record->head;
  if (log_utils::connections_enabled()) {
    log_utils::log_conn(callback,
                        prefix + "Upstream response received: status=" + record->status +
                            " body_size=" + std::to_string(total) + " bytes",
                        log_utils::kDebug);
  }
  const auto encoding = head.find(http::field::content_encoding);
  std::string decoded =
      encoding == head.end() ? std::move(kept)
                             : decode_body(kept, encoding->value(), config.proxy.max_decoded_body);
  const uint64_t decoded_total = encoding == head.end() ? total : decoded.size();

  if (log_utils::responses_enabled() && config.logging.log_responses) {
    log_utils::log_response(callback, prefix + "Response status: " + record->status);
    log_utils::log_response(callback, prefix + "Response headers:");
    log_headers(callback, prefix, head, config, log_utils::log_response);
    log_utils::log_response(callback,
                            prefix + "Response body (" + std::to_string(decoded_total) +
                                " bytes): " + flow_data::body_text(decoded, decoded.size()));
  }
  Flow& flow = record->flow;
  co_await record->proxy.interceptor().inspect_response_body(head.result_int(), head, decoded,
                                                             flow);
  if (!record->store) co_return;
  flow.response_headers = header_map(head, &config.logging.masked_headers);
  flow.raw_response =
      flow_data::owned_body_text(std::move(decoded), decoded_total,
                                 record->store->max_body_size());
  co_await record->store->add_flow(std::move(flow));
}

// The wait for an upstream's answer head, bounded: the exchange gets a
// cancellation of its own that the client's cancel and the expiry of
// `limit` (zero: none) both trigger. Made and ended on the request's
// executor; on `reused` (the connection's timer) when given.
class HeadDeadline {
 public:
  HeadDeadline(const asio::any_io_executor& executor, std::chrono::seconds limit,
               const std::shared_ptr<Cancellation>& client, LazyTimer* reused)
      : cancel_(std::make_shared<Cancellation>()),
        expired_(std::make_shared<bool>(false)),
        timer_(executor) {
    if (client) client->on_cancel([cancel = cancel_] { cancel->cancel(); });
    if (limit.count() == 0) return;
    if (reused) {
      reused_ = reused;
      // Nothing runs once this deadline has ended: `this` outlives it.
      reused->set(limit, [this] {
        if (cancel_->cancelled()) return;
        *expired_ = true;
        cancel_->cancel();
      });
      return;
    }
    timer_.expires_after(limit);
    timer_.async_wait([cancel = cancel_, expired = expired_](boost::system::error_code error) {
      if (error || cancel->cancelled()) return;
      *expired = true;
      cancel->cancel();
    });
  }
  // Once the head came (or the exchange failed). Later cancels of the
  // client still reach what the body's streaming registers on `cancel`.
  ~HeadDeadline() {
    if (reused_) reused_->clear();
    timer_.cancel();
  }

  const std::shared_ptr<Cancellation>& cancel() const { return cancel_; }
  bool expired() const { return *expired_; }

 private:
  const std::shared_ptr<Cancellation> cancel_;
  const std::shared_ptr<bool> expired_;
  asio::steady_timer timer_;
  LazyTimer* reused_ = nullptr;
};

std::string deadline_text(const std::string& target_text, uint64_t seconds) {
  return "upstream " + target_text + " sent no answer within " + std::to_string(seconds) +
         " s (upstream_timeout)";
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The kind a failed exchange is recorded with, and the start of the text
// its client is answered.
std::pair<std::string, std::string> failure_kind(const IoError& error) {
  const std::string& text = error.message;
  if (error.kind == std::errc::connection_refused || contains(text, "onnection refused")) {
    return {"connect_refused", "Failed to connect to upstream"};
  }
  if (contains(text, "certificate") || contains(text, "verif")) {
    return {"tls_verification", "upstream certificate not accepted"};
  }
  if (contains(text, "GOAWAY")) {
    return {"goaway", "upstream closed the connection (GOAWAY)"};
  }
  if (error.kind == std::errc::connection_reset || contains(text, "reset") ||
      contains(text, "RST_STREAM")) {
    return {"reset", "upstream ended the exchange"};
  }
  return {"upstream", "upstream exchange failed"};
}

HttpResponse failure_response(http::status status, const std::string& text) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = "Proxy Error: " + text + "\n";
  response.prepare_payload();
  return response;
}

// A failed exchange is a flow too: its status, the error's kind and text.
Flow failed_flow(const Flow& request, http::status status, std::string kind, std::string text) {
  Flow flow = request;
  flow.status = "failed";
  flow.response_status = static_cast<uint16_t>(status);
  flow.error = FlowError{std::move(kind), std::move(text)};
  return flow;
}

}  // namespace

HttpResponse client_response(const HttpResponse& upstream) {
  HttpResponse response(upstream.result(), 11);
  response.reason(upstream.reason());
  for (const auto& field : upstream) {
    if (websocket::is_hop_by_hop(field.name_string())) continue;
    response.insert(field.name_string(), field.value());
  }
  return response;
}

asio::awaitable<ProxyAnswer> exchange_upstream(const std::shared_ptr<AnswerRecord>& record,
                                               UpstreamRequest& upstream, BodyReader* rest,
                                               const std::string& method,
                                               const std::string& target_text,
                                               const ClientConnection& client) {
  const CallbackSlot& callback = *client.callback;
  HttpProxy& own = record->proxy;
  const ModulePolicy& config = own.config();
  const std::string& prefix = record->prefix;
  // The lines are made only when they are written.
  if (log_utils::connections_enabled()) {
    const std::string protocol(http_protocol_name(client.protocol));
    const std::string is_tls = own.is_tls() ? "true" : "false";
    log_utils::log_conn(callback,
                        prefix + "Upstream connection: method=" + method +
                            " url=" + shown_url(target_text, config.logging.masked_headers) +
                            " protocol=" + protocol + " is_tls=" + is_tls,
                        log_utils::kDebug);
    log_utils::log_conn(callback,
                        client_choice_line(client.module_id, client.protocol, own.is_tls()),
                        log_utils::kDebug);
  }
  const uint64_t limit = config.instance.upstream_timeout;
  std::optional<IoResult<UpstreamAnswer>> sent;
  bool expired = false;
  {
    HeadDeadline deadline(co_await asio::this_coro::executor, std::chrono::seconds(limit),
                          client.cancel, client.answer_timer);
    sent.emplace(co_await own.client_for(client.protocol)
                     .send(std::move(upstream), rest, deadline.cancel()));
    expired = deadline.expired();
  }
  IoResult<UpstreamAnswer>& answer = *sent;
  // A request its client gave up is answered to no one.
  if (client.cancel && client.cancel->cancelled()) {
    co_return ProxyAnswer{HttpResponse(http::status::bad_request, 11), nullptr};
  }
  if (expired && !answer.ok()) {
    const std::string text = deadline_text(target_text, limit);
    log_utils::log_conn(callback, prefix + "Upstream request timed out: " + text,
                        log_utils::kError);
    if (record->store) {
      co_await record->store->add_flow(
          failed_flow(record->flow, http::status::gateway_timeout, "deadline", text));
    }
    co_return ProxyAnswer{failure_response(http::status::gateway_timeout, text), nullptr};
  }
  if (!answer.ok()) {
    if (rest && rest->failed()) {
      co_return ProxyAnswer{HttpResponse(), nullptr, true};
    }
    const std::string& error = answer.error().message;
    if (answer.error().kind == std::make_error_code(std::errc::permission_denied)) {
      // A destination the proxy does not reach (this machine's own side):
      // nothing was dialled.
      if (record->store) {
        co_await record->store->add_flow(
            failed_flow(record->flow, http::status::forbidden, "destination_refused", error));
      }
      co_return ProxyAnswer{proxy_error_response(callback, client.module_id, answer.error()),
                            nullptr};
    }
    // The one line of the failure, whatever the logging switches.
    log_utils::log_error(callback, "[" + client.module_id + "] Failed to forward: " + error);
    const auto [kind, what] = failure_kind(answer.error());
    if (record->store) {
      co_await record->store->add_flow(
          failed_flow(record->flow, http::status::bad_gateway, kind, error));
    }
    co_return ProxyAnswer{failure_response(http::status::bad_gateway, what + ": " + error),
                          nullptr};
  }
  HttpResponse& from_upstream = answer.value().head;
  record->status =
      std::to_string(from_upstream.result_int()) + " " +
      std::string(from_upstream.reason().empty() ? http::obsolete_reason(from_upstream.result())
                                                 : from_upstream.reason());
  record->flow.response_status = static_cast<uint16_t>(from_upstream.result_int());
  HttpResponse response = client_response(from_upstream);
  if (std::optional<HttpResponse> replacement = own.interceptor().on_response(response)) {
    co_return ProxyAnswer{std::move(*replacement), nullptr};
  }
  record->head = std::move(from_upstream);
  record->cancel = client.cancel;
  const size_t keep = std::max<size_t>(
      config.proxy.max_decoded_body, record->store ? record->store->max_body_size() : 0);
  auto body = std::make_unique<InspectedBody>(std::move(answer.value().body), keep,
                                              std::bind_front(finish_answer, record),
                                              http_framing::declared_length(record->head));
  co_return ProxyAnswer{std::move(response), std::move(body)};
}

}  // namespace korva::http_proxy
