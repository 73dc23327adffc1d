// The HTTP/1.1 server of one client connection: requests one after
// another, each read whole (the head up to 64 KiB, the body without a
// limit, "100 Continue" sent first when the client waits for it), answered
// by the forwarding with header names in title case. A head whose framing
// is ambiguous, or that does not parse, is answered 400 and ends the
// connection. A WebSocket upgrade goes to the upgrade hand-over.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "proxy/any_stream.h"
#include "proxy/http_proxy.h"
#include "proxy/request_forwarding.h"

namespace korva::http_proxy {

// Serves until the client closes the connection (nothing returned) or a
// serving error ends it (its text). After an upgrade taken over by the
// tunnel, `stream` is left moved from.
boost::asio::awaitable<std::optional<std::string>> serve_http1(AnyStream& stream,
                                                               const HttpProxy& proxy,
                                                               const ClientConnection& client);

// "content-type" -> "Content-Type".
std::string title_case(std::string_view name);

}  // namespace korva::http_proxy
