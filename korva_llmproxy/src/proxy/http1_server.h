// The HTTP/1.1 server of one client connection: requests one after
// another (the head up to 64 KiB, "100 Continue" sent first when the client
// waits for it), the body handed to the forwarding as it arrives, answered
// with header names in title case and a streamed answer body in chunks
// (unless the upstream gave its length). A head whose framing is ambiguous,
// or that does not parse, and a body with broken chunks are answered 400
// and end the connection. A WebSocket upgrade goes to the upgrade
// hand-over.
//
// Waiting for a request has the connection's idle deadline (past it the
// connection ends quietly); a head begun must be complete within the head
// deadline, else it is answered 408 and the connection ends.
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
// serving error ends it (its text). `read_ahead` holds bytes of the stream
// already read from it, served first. After an upgrade taken over by the
// tunnel, `stream` is left moved from.
boost::asio::awaitable<std::optional<std::string>> serve_http1(AnyStream& stream,
                                                               const HttpProxy& proxy,
                                                               const ClientConnection& client,
                                                               std::string read_ahead = {});

// "content-type" -> "Content-Type".
std::string title_case(std::string_view name);
// The response with its header names in title case.
HttpResponse titled(HttpResponse response);

}  // namespace korva::http_proxy
