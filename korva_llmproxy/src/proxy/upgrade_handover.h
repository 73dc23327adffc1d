// The hand-over of a WebSocket upgrade from the HTTP/1.1 server to the
// WebSocket tunnel. The server reads the request head, calls the handler
// installed here with it, writes the answer the handler gives and, when
// the answer carries a take-over, hands the client connection (and any
// bytes the client sent past the head) to it and stops serving HTTP.
//
// The tunnel installs its handler with `set_handler` once at start-up;
// without one, an upgrade request is answered 501.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "korva/callback_slot.h"
#include "module_defs/module_policy.h"
#include "proxy/any_stream.h"
#include "proxy/upstream_request.h"

namespace korva {

struct UpgradeHandover {
  // The head; no body byte has been read.
  HttpRequest request;
  TargetUrl target;
  std::shared_ptr<const ModulePolicy> policy;
  uint16_t port = 0;
  bool is_tls = false;
  std::optional<boost::asio::ip::tcp::endpoint> peer;
  std::shared_ptr<CallbackSlot> callback;
  std::string module_id;
  // The proxy's shared client configuration for a TLS upstream.
  std::shared_ptr<boost::asio::ssl::context> upstream_tls;
};

// Runs on the client connection once the answer has been written; gets
// the connection and the bytes the client sent past the request head.
using UpgradeTakeOver =
    std::function<boost::asio::awaitable<void>(AnyStream client, std::string client_bytes)>;

struct UpgradeAnswer {
  HttpResponse response;
  // Empty: the connection stays with the HTTP server (a refusal).
  UpgradeTakeOver take_over;
};

using UpgradeHandler = std::function<boost::asio::awaitable<UpgradeAnswer>(UpgradeHandover&)>;

namespace upgrade_handover {

// Installs the process-wide handler (replacing an earlier one); an empty
// one removes it.
void set_handler(UpgradeHandler handler);
// The installed handler, or nothing.
std::shared_ptr<const UpgradeHandler> handler();

}  // namespace upgrade_handover
}  // namespace korva
