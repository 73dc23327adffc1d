// Upstream TLS: the system trust store, the client configuration over it
// (peer verification always on) and the per-connection name or IP check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "proxy/io_result.h"
#include "proxy/tls_stream.h"

namespace korva::upstream_tls {

// The system store (SSL_CERT_FILE / SSL_CERT_DIR override it as usual),
// read now.
IoResult<std::shared_ptr<X509_STORE>> system_trust_store();

// A client configuration verifying servers against `trust` (shared, not
// copied), offering `alpn` (none when empty), keeping the servers' sessions.
IoResult<std::shared_ptr<boost::asio::ssl::context>> client_config(
    const std::vector<std::string>& alpn, X509_STORE& trust);

// The client side of TLS with `host` over `socket`: SNI (names only), the
// name or IP address the server's certificate must carry, the session kept
// for `host` and `port` (see upstream_sessions.h), and the handshake.
boost::asio::awaitable<IoResult<std::unique_ptr<TlsStream>>> handshake(
    boost::asio::ip::tcp::socket socket, SSL_CTX* config, const std::string& host,
    uint16_t port);

}  // namespace korva::upstream_tls
