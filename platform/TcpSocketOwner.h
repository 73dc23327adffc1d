// Which account owns the other end of a local TCP connection, or a
// listening TCP socket, asked of the kernel through NETLINK_SOCK_DIAG.
//
// The answer is the uid the kernel keeps with the socket (the one that
// made it), so a process cannot give itself another account's. Only
// sockets of this network namespace are found.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

class TcpSocketOwner {
 public:
  struct Owner {
    uid_t uid = 0;
    uint64_t inode = 0;
  };

  TcpSocketOwner();
  ~TcpSocketOwner();
  TcpSocketOwner(const TcpSocketOwner&) = delete;
  TcpSocketOwner& operator=(const TcpSocketOwner&) = delete;

  // The owner of the peer's socket of the connected `fd`, when that peer is
  // a socket of this machine; none otherwise or on failure.
  std::optional<Owner> OfPeer(int fd);
  // The owner of the socket listening on `address` (its port included).
  std::optional<Owner> OfListener(const sockaddr* address, socklen_t length);
  // The first process with `inode` among its descriptors; 0 when none is
  // found (or /proc keeps it from us).
  static pid_t ProcessOfSocket(uint64_t inode);

 private:
  std::optional<Owner> Ask(const sockaddr* source, const sockaddr* destination, int family);
  int fd_ = -1;
};
