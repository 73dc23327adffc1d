// The first step of every proxied connection: its first byte tells a TLS
// handshake (0x16) from plain HTTP (C, D, G, H, P); a plain connection that
// starts with "P" is read up to 17 bytes to tell the HTTP/2 preface from
// an HTTP/1.1 request. The connection then goes, with the bytes already
// read (the first read takes what the client has sent, up to 4 KiB), to
// the TLS or the HTTP serving; anything else is closed.
//
// Every failure is one warning line through the module's callback (level
// 2, whatever the log switches) and ends the connection; nothing is sent
// to the client from here. The first byte is awaited for the idle
// deadline, the HTTP/2 preface's rest for the head deadline.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "korva/callback_slot.h"
#include "proxy/http_protocol.h"
#include "proxy/read_deadline.h"

namespace korva {

enum class SniffedProtocol { kTls, kHttp, kUnknown };

// How a serving step ended: nothing, or the failure of creating its proxy
// object (`during_init`) or of serving.
struct ServeFailure {
  bool during_init = false;
  std::string message;
};
using ServeResult = std::optional<ServeFailure>;

// Where dispatch hands a connection: the TLS connection handling and the
// HTTP forwarding, each given the socket and the bytes already read.
struct DispatchTargets {
  std::function<boost::asio::awaitable<ServeResult>(boost::asio::ip::tcp::socket socket,
                                                    std::string prefix)>
      serve_tls;
  std::function<boost::asio::awaitable<ServeResult>(
      boost::asio::ip::tcp::socket socket, std::string prefix, HttpProtocol protocol,
      std::optional<boost::asio::ip::tcp::endpoint> peer)>
      serve_http;
};

namespace protocol_dispatch {

SniffedProtocol classify_first_byte(unsigned char byte);
// Http2 when `prefix` is the first 17 bytes of the HTTP/2 preface.
HttpProtocol classify_http_prefix(std::string_view prefix);

// Serves one accepted connection; returns when it is over.
boost::asio::awaitable<void> dispatch_connection(boost::asio::ip::tcp::socket socket,
                                                 std::string module_id,
                                                 const CallbackSlot& callback,
                                                 const DispatchTargets& targets,
                                                 const ClientDeadlines& deadlines);

}  // namespace protocol_dispatch
}  // namespace korva
