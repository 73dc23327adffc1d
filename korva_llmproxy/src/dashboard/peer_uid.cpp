#include "dashboard/peer_uid.h"

#include <netinet/in.h>

#include "platform/SocketTable.h"

namespace korva::dashboard {
namespace {

struct in_addr ipv4(const boost::asio::ip::address& address) {
  struct in_addr out;
  out.s_addr = htonl(address.to_v4().to_uint());
  return out;
}

}  // namespace

std::optional<uint32_t> peer_uid(const boost::asio::ip::tcp::endpoint& peer,
                                 const boost::asio::ip::tcp::endpoint& server) {
  if (!peer.address().is_v4() || !server.address().is_v4()) return std::nullopt;
  return SocketTable::OwnerUid(SocketTable::TcpRowsBetween(ipv4(peer.address()), peer.port(),
                                                           ipv4(server.address()), server.port()));
}

}  // namespace korva::dashboard
