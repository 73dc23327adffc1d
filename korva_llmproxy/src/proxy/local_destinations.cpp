#include "proxy/local_destinations.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace korva {
namespace {

namespace ip = boost::asio::ip;

ip::address_v6 as_v6(const ip::address& address) {
  return address.is_v4() ? ip::make_address_v6(ip::v4_mapped, address.to_v4()) : address.to_v6();
}

ip::address plain(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

bool in_block(const ip::address_v6& address, const ip::address_v6& network, unsigned prefix) {
  const auto a = address.to_bytes();
  const auto n = network.to_bytes();
  for (unsigned bit = 0; bit < prefix; bit += 8) {
    const unsigned take = prefix - bit >= 8 ? 8 : prefix - bit;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - take));
    if ((a[bit / 8] & mask) != (n[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

LocalDestinations::LocalDestinations(const std::vector<std::string>& allowed) {
  for (const std::string& entry : allowed) {
    const size_t slash = entry.find('/');
    boost::system::error_code error;
    const ip::address address = ip::make_address(entry.substr(0, slash), error);
    if (error) continue;
    const unsigned width = address.is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string::npos) {
      const std::string digits = entry.substr(slash + 1);
      if (digits.empty() || digits.size() > 3 ||
          digits.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      prefix = static_cast<unsigned>(std::stoul(digits));
      if (prefix > width) continue;
    }
    allowed_.push_back({as_v6(address), prefix + (address.is_v4() ? 96 : 0)});
  }
}

bool LocalDestinations::refused(const ip::address& address) const {
  if (!is_local(address)) return false;
  const ip::address_v6 wide = as_v6(plain(address));
  for (const Block& block : allowed_) {
    if (in_block(wide, block.network, block.prefix)) return false;
  }
  return true;
}

bool LocalDestinations::is_local(const ip::address& given) {
  const ip::address address = plain(given);
  if (address.is_unspecified() || address.is_loopback()) return true;
  if (address.is_v4()) {
    const uint32_t v4 = address.to_v4().to_uint();
    if ((v4 >> 24) == 127 || (v4 >> 16) == 0xA9FE || (v4 >> 24) == 0) return true;
  } else if (address.to_v6().is_link_local()) {
    return true;
  }
  return is_own_address(address);
}

bool LocalDestinations::is_own_address(const ip::address& given) {
  const ip::address address = plain(given);
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  bool own = false;
  for (ifaddrs* entry = interfaces; entry && !own; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    if (entry->ifa_addr->sa_family == AF_INET && address.is_v4()) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      own = ntohl(in->sin_addr.s_addr) == address.to_v4().to_uint();
    } else if (entry->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      own = std::memcmp(in6->sin6_addr.s6_addr, address.to_v6().to_bytes().data(), 16) == 0;
    }
  }
  freeifaddrs(interfaces);
  return own;
}

}  // namespace korva
