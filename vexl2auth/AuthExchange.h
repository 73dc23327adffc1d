// One authorisation request to the access gateway over UDP: an 8-byte
// request and exactly one 12-byte reply, on a socket of its own.
#pragma once

#include <cstdint>

namespace AuthExchange {

// Ports and the address are in network order, the values in host order.
// Returns the gateway's result (0 or more) or a negative code:
//   -1 no server address and no default gateway, -3 no socket, -4 bind
//   failed, -5 short send, -6 receive failed (5 s time-out, a datagram
//   longer than 12 bytes, another error), -7 reply not 12 bytes, -8 other
//   id or sender, -9 other echoed values, -10 negative result.
int32_t Request(uint16_t local_port, uint32_t server_address, uint16_t server_port,
                uint16_t value1, uint16_t value2);

}  // namespace AuthExchange
