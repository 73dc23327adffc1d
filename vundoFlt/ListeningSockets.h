// The TCP listeners a running process holds, found through its descriptors
// (/proc/<pid>/fd, each socket duplicated with pidfd_getfd and asked for its
// local end and cookie). A driver that starts after a program began to
// listen keys that program's listeners with these, as it would have at
// their bind.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct ListeningSocket {
  uint16_t family;      // AF_INET or AF_INET6
  uint32_t addr[4];     // local address, network order (IPv4 in the first word)
  uint16_t port;        // local port, host order
  uint64_t cookie;      // the socket's cookie, as the kernel programs see it
};

// Empty when the process is gone or its descriptors cannot be read.
std::vector<ListeningSocket> ListeningSocketsOf(uint32_t pid);
