// Serving a client connection as HTTP: HTTP/1.1 or HTTP/2 (prior
// knowledge, or "h2" agreed by ALPN) over a plain or decrypted stream, each
// request answered by the forwarding with its own copy of the connection's
// proxy object.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "proxy/any_stream.h"
#include "proxy/http_proxy.h"
#include "proxy/request_forwarding.h"

namespace korva::http_proxy {

// Serves `stream` in the client's protocol; the serving error, if any.
boost::asio::awaitable<std::optional<std::string>> serve_stream(AnyStream& stream,
                                                                const HttpProxy& proxy,
                                                                const ClientConnection& client);

// A plain connection from dispatch, with the bytes dispatch read. Logs
// its start, end and serving error; returns when the client is done.
boost::asio::awaitable<void> serve_connection(const HttpProxy& proxy,
                                              boost::asio::ip::tcp::socket& socket,
                                              std::string& prefix, const ClientConnection& client);

}  // namespace korva::http_proxy
