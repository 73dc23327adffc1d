// The HTTP/2 server of one client connection: an nghttp2 server session
// (default settings, HTTP messaging checks on) driven by our reads and
// writes. Every request is served by a task of its own from its head on:
// its body streams to the service as it arrives and the answer's body to
// the client as the service gives it, each held back by the stream's flow
// control (the client's DATA is acknowledged only as the service takes
// it; the answer is read on only while the stream has room). No more
// requests than the streams the connection may have open are served at
// once (one beyond is refused with REFUSED_STREAM, so resets cannot pile
// up work upstream), and a reset stream's task is cancelled. All of it
// runs on the connection's executor, which serialises the session.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "proxy/any_stream.h"
#include "proxy/cancellation.h"
#include "proxy/body_reader.h"
#include "proxy/read_deadline.h"
#include "proxy/request_forwarding.h"
#include "proxy/upstream_request.h"

namespace korva {

// The answer to one request. The request carries its pseudo-headers as
// method and target (absolute when it names an authority); its header
// names are lower case; `body` gives its body. `cancel` fires when the
// client resets the stream or the connection ends before the answer has
// been sent.
using H2Service = std::function<boost::asio::awaitable<ProxyAnswer>(
    HttpRequest& request, BodyReader& body, const std::shared_ptr<Cancellation>& cancel)>;

namespace h2_server {

// Serves until the client ends the connection and every request task has
// finished; the connection error, if any. With no request open and nothing
// received for `deadlines.idle` (zero: no limit), the connection ends.
// Meanwhile it waits among `deadlines.idle_connections`: closed there to
// make room, it sends GOAWAY (no stream after the last it took) and ends.
boost::asio::awaitable<std::optional<std::string>> serve(AnyStream& stream,
                                                         const H2Service& service,
                                                         const ClientDeadlines& deadlines);

}  // namespace h2_server
}  // namespace korva
