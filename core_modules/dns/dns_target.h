// A DNS server as the DNS proxy handles it: the numeric address text
// (without port) and the address family in the proxy's numbering, 2 for
// IPv4 and 23 for IPv6. The families become AF_INET and AF_INET6 only at
// the socket calls.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace korva::dns {

constexpr int32_t kFamilyIpv4 = 2;
constexpr int32_t kFamilyIpv6 = 23;

// AF_INET or AF_INET6 for a family of ours; -1 for any other value.
inline int ToSocketFamily(int32_t family) {
  return family == kFamilyIpv4 ? AF_INET : family == kFamilyIpv6 ? AF_INET6 : -1;
}

struct DnsTarget {
  std::string addr;
  int32_t family = kFamilyIpv4;

  bool IsIpv4() const { return family == kFamilyIpv4; }
  bool IsIpv4Address(const std::string& text) const { return IsIpv4() && addr == text; }
};

}  // namespace korva::dns
