// Shared by the datagram tests: a UDP socket on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/ScopedFd.h"

namespace korva::dns {

// A socket bound to a free port of 127.0.0.1, whose address goes to
// `address`.
inline ScopedFd BoundUdp(sockaddr_in* address) {
  ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  *address = {};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(*address);
  bind(fd.get(), reinterpret_cast<sockaddr*>(address), length);
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(address), &length);
  return fd;
}

}  // namespace korva::dns
