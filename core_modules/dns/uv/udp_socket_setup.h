// The preparation that the DNS proxy's bound UDP sockets share:
// close-on-exec (the socket is not inherited by child processes), IPv6-only
// for family 23, then a bind to a numeric address and a port. The port is
// held exclusively (no SO_REUSEADDR/SO_REUSEPORT), so a port another socket
// holds fails the bind and no other process can bind it after.
#pragma once

#include <cstdint>
#include <string>

namespace korva::dns {

// False at the first step that fails; the options set stay set.
bool PrepareAndBindUdp(int sock, int32_t family, const std::string& address, uint16_t port);

}  // namespace korva::dns
