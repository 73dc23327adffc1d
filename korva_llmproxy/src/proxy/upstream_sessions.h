// TLS sessions of upstream servers, kept by a client configuration so that
// the next connection to the same server resumes: the server sends no
// certificate to parse and verify again and makes no signature. Every
// client connection opens its own upstream connections, so without this
// each one paid a full handshake, and parsing the server's chain is the
// dearest part of it for OpenSSL 3.
//
// One session per server ("host:port", the name the certificate was
// verified for), the newest its server gave; at most kCapacity servers, the
// least recently used going first. The sessions live and go with their
// configuration, so a new trust store starts with none. A session the
// server no longer takes costs a full handshake, as without it.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <string>

namespace korva::upstream_tls {

inline constexpr size_t kSessionCapacity = 256;

// Gives `config` (a client configuration) its session store; once, as it is
// made, before any connection uses it.
bool keep_sessions(SSL_CTX* config);

// Offers the session kept for `server` to `ssl`, before its handshake, and
// files what that handshake's server issues under `server`. Does nothing on
// a configuration without a store.
void resume_session(SSL* ssl, const std::string& server);

// The servers `config` keeps a session for.
size_t kept_sessions(SSL_CTX* config);

}  // namespace korva::upstream_tls
