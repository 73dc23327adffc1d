// The local user behind a loopback TCP connection to the dashboard: the
// owner of the client's end in the kernel's socket tables.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace korva::dashboard {

// The uid that made the IPv4 connection from `peer` to `server`; none when
// the tables do not show it (it has closed, or it is not IPv4).
std::optional<uint32_t> peer_uid(const boost::asio::ip::tcp::endpoint& peer,
                                 const boost::asio::ip::tcp::endpoint& server);

}  // namespace korva::dashboard
