// The hooks between the request forwarding and the inspectors. The
// forwarding owns one chain per client connection and works on a fresh
// copy (`box_clone`) for every request, so state a hook keeps between its
// calls belongs to one request.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>

#include "proxy/flow_data.h"
#include "proxy/upstream_request.h"

namespace korva {

class Interceptor {
 public:
  virtual ~Interceptor() = default;

  // Before anything goes upstream. `request` is the upstream request about
  // to be sent (its headers may be changed); `body` is the body as the
  // client sent it. A response given back is sent to the client in place
  // of forwarding. `peer` is taken by value: the coroutine may start after
  // the caller's expression, and with it a temporary, has ended.
  virtual boost::asio::awaitable<std::optional<HttpResponse>> intercept_request(
      UpstreamRequest& request, const std::string& body,
      std::optional<boost::asio::ip::tcp::endpoint> peer) = 0;
  // A replacement for the response about to go to the client, or nothing.
  virtual std::optional<HttpResponse> on_response(const HttpResponse& response) = 0;
  virtual std::unique_ptr<Interceptor> box_clone() const = 0;
  // Once the upstream answer is read; `decoded_body` has its content
  // coding removed. May fill `flow`.
  virtual boost::asio::awaitable<void> inspect_response_body(
      unsigned status, const boost::beast::http::fields& headers, const std::string& decoded_body,
      Flow& flow) = 0;
};

}  // namespace korva
