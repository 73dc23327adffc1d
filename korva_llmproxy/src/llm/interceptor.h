// The inner hook of the proxy: remembers each request on its way out and,
// once the answer is read, lets its handlers decide whether the exchange
// was a call of an LLM API. The first handler that matches fills the flow
// (model, token counts, tool calls) and the call is reported to the
// access-management server by a task of its own.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "screening/screening_services.h"
#include "llm/llm_handler.h"
#include "proxy/interceptor.h"

namespace korva {

// A request remembered until its answer has been read.
struct PendingRequest {
  std::string method;
  std::string url;
  std::string body;
  // The client, whose agent identity is looked up only for a recognised
  // call: the lookup asks the driver, too dear for every request.
  std::optional<boost::asio::ip::tcp::endpoint> peer;
};

class LlmInterceptor final : public Interceptor {
 public:
  using Handlers = std::vector<std::unique_ptr<LlmHandler>>;

  // Asks `handlers` in this order; the first match wins.
  static std::unique_ptr<LlmInterceptor> with_handlers(Handlers handlers,
                                                       screening::Screening screening);

  boost::asio::awaitable<std::optional<HttpResponse>> intercept_request(
      UpstreamRequest& request, const std::string& body,
      std::optional<boost::asio::ip::tcp::endpoint> peer) override;
  std::optional<HttpResponse> on_response(const HttpResponse&) override { return std::nullopt; }
  // Shares the handlers; the copy's pending slot is empty.
  std::unique_ptr<Interceptor> box_clone() const override;
  boost::asio::awaitable<void> inspect_response_body(unsigned status,
                                                     const boost::beast::http::fields& headers,
                                                     const std::string& decoded_body,
                                                     Flow& flow) override;

  // Starts the audit of a recognised call on `executor` and returns at once.
  void report_llm_call_to_vex(const Flow& flow, const std::string& url,
                              const std::optional<vex::AgentIdentityInfo>& identity,
                              const boost::asio::any_io_executor& executor) const;

 private:
  LlmInterceptor(std::shared_ptr<const Handlers> handlers, screening::Screening screening)
      : handlers_(std::move(handlers)), screening_(std::move(screening)) {}

  std::shared_ptr<const Handlers> handlers_;
  screening::Screening screening_;
  std::mutex slot_mutex_;
  std::optional<PendingRequest> slot_;
};

}  // namespace korva
