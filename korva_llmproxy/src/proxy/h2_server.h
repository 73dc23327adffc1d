// The HTTP/2 server of one client connection: an nghttp2 server session
// (default settings, HTTP messaging checks on) driven by our reads and
// writes. Every request, once read whole, is served by a task of its own;
// answers go out as they are ready. All of it runs on the connection's
// executor, which serialises the session.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "proxy/any_stream.h"
#include "proxy/upstream_request.h"

namespace korva {

// The answer to one request. The request carries its pseudo-headers as
// method and target (absolute when it names an authority); its header
// names are lower case.
using H2Service = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest& request)>;

namespace h2_server {

// Serves until the client ends the connection and every request task has
// finished; the connection error, if any.
boost::asio::awaitable<std::optional<std::string>> serve(AnyStream& stream,
                                                         const H2Service& service);

}  // namespace h2_server
}  // namespace korva
