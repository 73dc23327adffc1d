// The stand-in for the connection tables netstat prints on Windows: the
// local endpoints of the machine's TCP and UDP sockets, from
// <root>/proc/net/{tcp,tcp6,udp,udp6} (<root>: RuntimeFolders::SystemRoot()).
//
// The rows are read in that order. IPv4 endpoints of IPv6 sockets appear in
// their mapped form (::ffff:a.b.c.d), as the kernel keeps them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <vector>

class SocketTable {
 public:
  struct Row {
    struct in6_addr local_address;  // IPv4 rows in their mapped form
    uint16_t local_port = 0;
    struct in6_addr remote_address;  // the unspecified address, and port 0,
                                     // for a socket not connected
    uint16_t remote_port = 0;
    uint64_t inode = 0;
    uint32_t uid = 0;  // the effective user that made the socket
  };

  // Every row of the four tables; a table that cannot be read adds none.
  static std::vector<Row> Rows();
  // The inodes of the sockets bound to exactly `address`:`port`, in table
  // order.
  static std::vector<uint64_t> InodesBoundTo(const struct in_addr& address, uint16_t port);
  // The TCP rows of the connection from exactly `local`:`localPort` to
  // `remote`:`remotePort` (one while it lasts: a local port may be shared by
  // connections to other ends).
  static std::vector<Row> TcpRowsBetween(const struct in_addr& local, uint16_t localPort,
                                         const struct in_addr& remote, uint16_t remotePort);
  // The user that made all of `rows`; none when there are none, or they
  // were made by different users.
  static std::optional<uint32_t> OwnerUid(const std::vector<Row>& rows);
};
