// Turning a client request into the request for its real server: the
// request's authority, the target URL, the copy without hop-by-hop headers
// and with a new Host header, and the forwarding path's two error replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "korva/callback_slot.h"
#include "proxy/http_protocol.h"
#include "proxy/io_result.h"

namespace korva {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// An absolute http or https URL, split.
struct TargetUrl {
  std::string scheme;
  std::string host;  // IPv6 literals without brackets
  std::optional<uint16_t> port;
  std::string path_and_query;  // "/" when the URL has none

  // The port to connect to: the given one, else the scheme's.
  uint16_t effective_port() const { return port ? *port : (scheme == "https" ? 443 : 80); }
  // "host" or "host:port" (IPv6 in brackets), for the Host header.
  std::string authority() const;
  static std::optional<TargetUrl> parse(std::string_view text);
};

struct UpstreamRequest {
  TargetUrl url;
  // Its target in origin form (the URL's path and query).
  HttpRequest message;
  // False when the message holds only the first part of a body too large
  // to hold; the rest streams after it.
  bool body_whole = true;
};

// The forwarding settings of one client connection.
struct TargetSettings {
  bool is_tls = false;
  // The proxy's listening port; 0 before it is known.
  uint16_t port = 0;
  // instance.url of the policy.
  std::string instance_url;
};

namespace http_proxy {

// Host and optional port: split at the last ":" when what follows is a
// number of 16 bits.
std::pair<std::string, std::optional<uint16_t>> split_host_port(std::string_view authority);
// How flows record a URL and an authority, and inspections match them: the
// scheme's default port (443 for "https", 80 for "http") left out, so
// "h2.example:443" and "h2.example" are one host. The request that goes
// upstream keeps the form its client sent.
TargetUrl without_default_port(TargetUrl url);
std::string without_default_port(std::string_view authority, std::string_view scheme);
// True for host[:port] with a port of 1-65535 when given: no user info,
// path, query, fragment, spaces or other bytes an authority may not hold.
bool is_valid_authority(std::string_view authority);
// The request's authority: that of an absolute-form target, else its Host
// header. A request without one gets 400 "Missing Host header", one whose
// authority is not host[:port] 400 "Invalid Host header"; both with an
// error line.
std::variant<std::string, HttpResponse> request_authority(const CallbackSlot& callback,
                                                          const std::string& module_id,
                                                          const HttpRequest& request);
// The URL a request goes to: the configured instance URL for a request to
// the proxy's own port on 127.0.0.1 or localhost, else scheme (https on TLS
// connections), authority and the request's path and query. Nothing when
// the result is no absolute http(s) URL (for the proxy's own address: the
// instance URL is unset or unusable).
std::optional<TargetUrl> build_target_url(const TargetSettings& settings,
                                          std::string_view authority, std::string_view target);
// True when `authority` names the proxy itself.
bool is_self_addressed(const TargetSettings& settings, std::string_view authority);
// The request for the upstream: method, the URL's path and query, every
// header but the hop-by-hop ones and Host, a Host header for the URL, the
// body as buffered. Content-Length is written from the buffered body
// whenever the client sent a body or framed one; the client's own length
// and transfer coding are never copied.
UpstreamRequest build_upstream_request(const HttpRequest& request, TargetUrl url);
// Logs "[<id>] Failed to forward: <error>" (error level, always) and gives
// 502 "Proxy Error: Failed to connect to upstream".
HttpResponse proxy_error_response(const CallbackSlot& callback, const std::string& module_id,
                                  const std::string& error);
// The same for a failed exchange, except a destination the proxy refuses
// to reach (kind permission_denied): 403 "Proxy Error: Destination not
// allowed".
HttpResponse proxy_error_response(const CallbackSlot& callback, const std::string& module_id,
                                  const IoError& error);
// Which upstream client serves a request: HTTP/2 only for a TLS client
// connection that speaks HTTP/2; the debug line that says so.
bool use_http2_client(HttpProtocol protocol, bool is_tls);
std::string client_choice_line(const std::string& module_id, HttpProtocol protocol, bool is_tls);

}  // namespace http_proxy
}  // namespace korva
