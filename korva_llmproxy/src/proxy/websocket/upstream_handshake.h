// The upstream side of a WebSocket upgrade: the connection (TLS for wss),
// and the answer to the handshake read as raw HTTP/1.1 text.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "proxy/any_stream.h"
#include "proxy/io_result.h"
#include "proxy/upstream_connector.h"
#include "proxy/upstream_request.h"
#include "proxy/websocket.h"

namespace korva::websocket {

// Head reads, the head limit and the refusal body limit.
inline constexpr size_t kHeadReadChunk = 2048;
inline constexpr size_t kMaxResponseHead = 65536;
inline constexpr size_t kMaxRefusalBody = 1048576;
inline constexpr size_t kBodyReadChunk = 8192;

// The upstream end of an upgrade; a TLS stream's configuration lives as
// long as the stream.
struct UpstreamStream {
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::unique_ptr<AnyStream> stream;
};

struct HeadRead {
  ResponseHead head;
  // Bytes after the head in the same reads: the start of the stream.
  std::string leftover;
};

// TLS for https over `tls` (the proxy's shared configuration: system
// trust store, ALPN "http/1.1"; the host's name checked), else plain TCP.
boost::asio::awaitable<IoResult<UpstreamStream>> connect_upstream(
    const UpstreamConnector& connector, const TargetUrl& target,
    std::shared_ptr<boost::asio::ssl::context> tls);
// Fails with "response head too large" past kMaxResponseHead bytes and
// with "connection closed before response head" at end of input.
boost::asio::awaitable<IoResult<HeadRead>> read_response_head(AnyStream& stream);
// A refusal's body: Content-Length bytes (at most kMaxRefusalBody), or up
// to end of input.
boost::asio::awaitable<IoResult<std::string>> read_response_body(AnyStream& stream,
                                                                 const HeaderList& headers,
                                                                 std::string leftover);

}  // namespace korva::websocket
