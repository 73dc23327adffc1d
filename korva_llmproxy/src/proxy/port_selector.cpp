#include "proxy/port_selector.h"

#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace korva::port_selector {
namespace {

using boost::asio::ip::tcp;

// A listener on 127.0.0.1:`port` as the runtime makes one by default
// (SO_REUSEADDR, default backlog); never SO_REUSEPORT, so a port another
// program holds is in use.
boost::system::error_code open_listener(tcp::acceptor& acceptor, uint16_t port) {
  const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
  boost::system::error_code error;
  if (!acceptor.open(endpoint.protocol(), error) &&
      !acceptor.set_option(tcp::acceptor::reuse_address(true), error) &&
      !acceptor.bind(endpoint, error) &&
      !acceptor.listen(boost::asio::socket_base::max_listen_connections, error)) {
    return {};
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return error;
}

}  // namespace

boost::asio::awaitable<IoResult<Listener>> select_port(uint16_t port_start, uint16_t port_end) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // Wider than u16, so a range ending at 65535 ends there instead of wrapping.
  for (uint32_t port = port_start; port <= port_end; ++port) {
    tcp::acceptor acceptor(executor);
    const boost::system::error_code error = open_listener(acceptor, static_cast<uint16_t>(port));
    if (!error) co_return Listener{std::move(acceptor), static_cast<uint16_t>(port)};
    if (error == boost::asio::error::address_in_use) continue;
    co_return IoError{std::error_code(error.value(), std::system_category()),
                      "Failed to bind port " + std::to_string(port) + ": " + error.message()};
  }
  co_return IoError{std::make_error_code(std::errc::address_in_use),
                    "No available port in range " + std::to_string(port_start) + "-" +
                        std::to_string(port_end)};
}

boost::asio::awaitable<IoResult<Listener>> select_free_port() {
  tcp::acceptor acceptor(co_await boost::asio::this_coro::executor);
  boost::system::error_code error = open_listener(acceptor, 0);
  if (!error) {
    const uint16_t port = acceptor.local_endpoint(error).port();
    if (!error) co_return Listener{std::move(acceptor), port};
  }
  co_return IoError{std::error_code(error.value(), std::system_category()),
                    "Failed to bind a free port: " + error.message()};
}

}  // namespace korva::port_selector
