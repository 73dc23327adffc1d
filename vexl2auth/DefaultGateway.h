// The IPv4 default gateway of the calling thread's network namespace
// (/proc/thread-self: /proc/net would show the main thread's).
#pragma once

#include <cstdint>
#include <string>

namespace DefaultGateway {

// The gateway of the first IPv4 default route in the kernel's order whose
// gateway flag is set and whose gateway is neither 0 nor 255.255.255.255,
// in network byte order; 0 when there is none.
uint32_t Find();

// The same over the text of a /proc/net/route table.
uint32_t FromRouteTable(const std::string& table);

}  // namespace DefaultGateway
