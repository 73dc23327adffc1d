// The WebSocket upgrade: the request path hands a client's upgrade request
// here instead of forwarding it. The handshake goes to the upstream as
// HTTP/1.1 text over a connection of its own; a 101 answer starts a
// tunnel, any other answer is relayed and recorded, and a failure on the
// way becomes a 502.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "korva/callback_slot.h"
#include "proxy/flow_sink.h"
#include "proxy/upstream_connector.h"
#include "proxy/upstream_request.h"
#include "proxy/websocket.h"
#include "proxy/websocket/tunnel.h"

namespace korva::websocket {

struct UpgradeRequest {
  // Method, target and headers as the client sent them.
  RequestHead head;
  // Scheme https for a TLS-intercepted connection, else http; the Host's
  // authority; the request's path and query.
  TargetUrl target;
  std::string host;
  bool tls = false;
  // The connection's log tag (without brackets).
  std::string tag;
  std::shared_ptr<CallbackSlot> log;
  UpstreamConnector connector = UpstreamConnector::by_name();
  // The client configuration for a wss upstream (the proxy's shared one).
  std::shared_ptr<boost::asio::ssl::context> upstream_tls;
  // Headers whose values records show masked (logging.masked_headers).
  std::vector<std::string> masked_headers;
  // The flow store; none records nothing.
  std::shared_ptr<FlowSink> recorder;
};

struct UpgradeOutcome {
  Response response;
  // For a 101: to run on the client connection once `response` is written
  // (or to be told that taking the connection over failed).
  std::optional<Tunnel> tunnel;
};

boost::asio::awaitable<UpgradeOutcome> handle_upgrade(UpgradeRequest request);

// "http(s)://authority/path?query".
std::string target_text(const TargetUrl& target);

}  // namespace korva::websocket
