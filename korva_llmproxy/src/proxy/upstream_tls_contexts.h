// The client TLS configurations shared by every upstream connection of one
// proxy: the system trust store is read once, when they are made, and
// never per connection. Made again only with a new listener (start, enable).
#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "proxy/io_result.h"

namespace korva {

struct UpstreamTlsContexts {
  // No ALPN (the HTTP/1.1 client).
  std::shared_ptr<boost::asio::ssl::context> http1;
  // "h2" then "http/1.1" (the HTTP/2-capable client).
  std::shared_ptr<boost::asio::ssl::context> http2;
  // "http/1.1" (WebSocket upgrades).
  std::shared_ptr<boost::asio::ssl::context> websocket;

  // Reads the system store (SSL_CERT_FILE / SSL_CERT_DIR override it as
  // usual) into one store the three share. Blocks: call it off the I/O
  // threads. Fails only when the store cannot be set up.
  static IoResult<std::shared_ptr<const UpstreamTlsContexts>> load();
};

// What a proxy's connections are given: the contexts, or why there are none.
using SharedUpstreamTls = IoResult<std::shared_ptr<const UpstreamTlsContexts>>;

}  // namespace korva
