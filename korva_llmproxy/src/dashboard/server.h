// The local dashboard: an HTTP/1.1 server on 127.0.0.1 that serves the
// embedded page and a JSON API over the flow store.
//
//   GET    /  /index.html   the page
//   GET    /flows           every stored flow
//   GET    /health          {"status":"ok"}
//   DELETE /flows           empties the store
//   POST   /flows/save      saves the store into the flows folder
//   anything else           404 "404 Not Found"
//
// Paths match exactly (a query string is ignored), methods case-sensitively.
// A request whose Host is not this server's gets 403, JSON answers name
// their reader (Access-Control-Allow-Origin) only for the page's own origin,
// and saves take a bare file name only: see request_guard.h. A refused
// save is answered 400, a failed one 500, the reason in `file_path`.
//
// Every route but /health answers only a request that carries the access
// token (access_token.h), as `Authorization: Bearer <token>`, or the
// session credential of the connecting user in the cookie kTokenCookie;
// any other gets 401. The page opened once as /?token=<token> sets that
// cookie for the user who opened it (HttpOnly, SameSite=Strict) and is
// sent on to its address without the token (303). Each clear and save is
// logged with the uid of the peer, and after a save the flows folder is
// kept within its bounds (saved_flows_bound.h).
//
// Each request must arrive whole within 30 s of the connection's start or
// of the last answer; a connection with nothing begun by then is closed,
// one with a request begun gets 408. A head over 8 KiB gets 431 and one
// that does not parse 400; each ends its connection.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "dashboard/stop_signal.h"
#include "module_defs/module_policy.h"
#include "proxy/flow_sink.h"

namespace korva::dashboard {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// A request body above this counts as one that cannot be read.
inline constexpr size_t kMaxRequestBody = 1024 * 1024;

inline constexpr std::string_view kTokenCookie = "korva_dashboard";

struct RouteContext {
  std::shared_ptr<FlowSink> store;
  // The server's own port, which its Host and Origin must name.
  uint16_t port = 0;
  // Where saved flows go.
  std::string flows_dir;
  // The access token every route but /health asks for.
  std::string token;
  uint64_t max_saved_files = 0;
  uint64_t max_saved_bytes = 0;
};

// The two ends of the connection a request came on.
struct ConnectionEnds {
  boost::asio::ip::tcp::endpoint peer;
  boost::asio::ip::tcp::endpoint local;
};

// `config.flows_dir`, or the state folder's "llmproxy/flows" when empty.
std::string flows_folder(const DashboardConfig& config);

namespace server {

// Listens on 127.0.0.1:`config.port` and serves until `stop` is sent;
// `listening` is called once the port is bound and listened on. The access
// token is read (made at the first start) before. The error text when the
// token or the listener cannot be had (not logged here; `listening` is then
// never called).
boost::asio::awaitable<std::optional<std::string>> run(
    std::shared_ptr<FlowSink> store, DashboardConfig config,
    std::shared_ptr<StopSignal> stop = nullptr, std::function<void()> listening = nullptr);

// The answer to one request; `body_read` false when its body was too large
// to read.
boost::asio::awaitable<Response> route(const Request& request, bool body_read,
                                       const RouteContext& context,
                                       const ConnectionEnds& ends = {});

}  // namespace server
}  // namespace korva::dashboard
