// Chooses the proxy's listening port: the first port of the inclusive range
// [port_start, port_end] on which a listener on 127.0.0.1 opens. A port in
// use is skipped; any other bind error ends the walk.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "proxy/io_result.h"

namespace korva::port_selector {

struct Listener {
  boost::asio::ip::tcp::acceptor acceptor;
  uint16_t port;
};

// Errors: "Failed to bind port P: <reason>" with the bind error's kind, or
// "No available port in range S-E" (address in use) when every port was
// taken or the range is empty.
boost::asio::awaitable<IoResult<Listener>> select_port(uint16_t port_start, uint16_t port_end);

// A listener on 127.0.0.1 on a free port the kernel chooses, for when every
// port of the range is taken (by another account, say). Error: "Failed to
// bind a free port: <reason>".
boost::asio::awaitable<IoResult<Listener>> select_free_port();

}  // namespace korva::port_selector
