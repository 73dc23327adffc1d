// The account behind the client end of a TCP connection on this machine,
// from the kernel's socket tables (/proc/net/tcp and /proc/net/tcp6 list
// each socket's owner). TCP carries no peer credentials, so this is the
// only way to tell which local user opened a connection to the proxy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace korva {

// The owner of the socket whose local end is `client` and remote end
// `server`; none when no such socket is listed (a client on another
// machine, or one that has gone). IPv4 clients are also looked for among
// the IPv4-mapped rows of the IPv6 table.
std::optional<uint32_t> loopback_peer_uid(const boost::asio::ip::tcp::endpoint& client,
                                          const boost::asio::ip::tcp::endpoint& server);

}  // namespace korva
