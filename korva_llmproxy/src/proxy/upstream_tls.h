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

#include <boost/asio/ssl/context.hpp>

#include "proxy/io_result.h"

namespace korva::upstream_tls {

// The system store (SSL_CERT_FILE / SSL_CERT_DIR override it as usual),
// read now.
IoResult<std::shared_ptr<X509_STORE>> system_trust_store();

// A client configuration verifying servers against `trust` (shared, not
// copied), offering `alpn` (none when empty), keeping the servers' sessions.
IoResult<std::shared_ptr<boost::asio::ssl::context>> client_config(
    const std::vector<std::string>& alpn, X509_STORE& trust);

// Sets SNI (names only) and the name or IP address the server's
// certificate must carry, before the handshake, and offers the session kept
// for `host` and `port` (see upstream_sessions.h).
IoResult<bool> expect_server(SSL* connection, const std::string& host, uint16_t port);

}  // namespace korva::upstream_tls
