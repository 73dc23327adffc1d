// Terminating a client's TLS: the ClientHello is read once and replayed to
// the TLS server, the leaf certificate is made for the name the client
// asked for (or its IP address without one), and the decrypted stream is
// served by the HTTP forwarding in the protocol agreed by ALPN.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "korva/callback_slot.h"
#include "proxy/h2_session_pool.h"
#include "proxy/protocol_dispatch.h"
#include "proxy/read_deadline.h"
#include "proxy/tls_proxy.h"
#include "proxy/upstream_tls_contexts.h"

namespace korva::tls_proxy {

// What the TLS handling needs besides the connection.
struct TlsServing {
  std::shared_ptr<CallbackSlot> callback;
  std::string module_id;
  // Runs the certificate requests, which block.
  boost::asio::any_io_executor blocking;
  // Gives the executor the server side of the handshake runs on, off the
  // connection's; unset: the connection's own.
  std::function<boost::asio::any_io_executor()> handshake_executor;
  SharedUpstreamTls upstream_tls;
  // The HTTP/2 upstream connections of the port's connections.
  std::shared_ptr<H2SessionPool> h2_sessions;
  // The ClientHello and the handshake have the head deadline.
  ClientDeadlines deadlines;
};

// A server name the proxy makes a certificate for: labels of letters,
// digits, "-" and "_" (the first may be "*"), or an IP literal; at most
// 253 bytes.
bool is_valid_server_name(std::string_view name);

// Serves one TLS connection whose first `prefix` bytes dispatch has read.
// Fails only when no identity or certificate is found, or the HTTP proxy
// object cannot be made; a refused or failed handshake is logged and ends
// the connection without an error.
boost::asio::awaitable<ServeResult> handle_tls_connection(TlsProxy& proxy,
                                                          boost::asio::ip::tcp::socket& socket,
                                                          std::string& prefix,
                                                          const TlsServing& serving);

}  // namespace korva::tls_proxy
