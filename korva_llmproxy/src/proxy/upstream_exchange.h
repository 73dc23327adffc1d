// The upstream half of forwarding a request: the request goes to its
// server (its body's rest streaming after it), the answer's head becomes
// the client's, and its body streams to the client while its start is
// kept; when it ends, that start is decoded, logged and inspected and the
// flow recorded. A body that fails on the way is logged and its flow
// recorded as failed, with what of the body had come.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "proxy/flow_sink.h"
#include "proxy/http_proxy.h"
#include "proxy/request_forwarding.h"

namespace korva::http_proxy {

// What the exchange and the end of the answer's body need: the request's
// proxy object (its policy and hooks), the log prefix, the flow as the
// request filled it, once known, the answer's head, and the request's
// cancellation (its client gone).
struct AnswerRecord {
  HttpProxy proxy;
  std::shared_ptr<CallbackSlot> callback;
  std::string prefix;
  std::string status = {};
  HttpResponse head = {};
  Flow flow = {};
  std::shared_ptr<FlowSink> store = nullptr;
  std::shared_ptr<Cancellation> cancel = nullptr;
};

// Sends `upstream` (with the pieces of `rest` after its body, when given)
// and gives the client's answer; a 502 when the exchange fails, an answer
// marked `body_failed` when `rest` could not be read.
boost::asio::awaitable<ProxyAnswer> exchange_upstream(const std::shared_ptr<AnswerRecord>& record,
                                                      UpstreamRequest& upstream, BodyReader* rest,
                                                      const std::string& method,
                                                      const std::string& target_text,
                                                      const ClientConnection& client);

// The client's answer head built from the upstream one: status and every
// header but the hop-by-hop ones.
HttpResponse client_response(const HttpResponse& upstream);

}  // namespace korva::http_proxy
