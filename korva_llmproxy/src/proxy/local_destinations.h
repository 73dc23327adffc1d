// The destinations on this machine's side of the network: loopback,
// link-local, unspecified and the machine's own interface addresses. A
// request forwarded by name must not reach them, or any client of the
// proxy would reach the services bound to them with the proxy's rights;
// only those the policy lists (`proxy.local_destinations`: addresses and
// CIDR blocks) stay reachable. Copies share nothing mutable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace korva {

class LocalDestinations {
 public:
  // No local destination allowed.
  LocalDestinations() = default;
  // Allows `allowed`; entries that are not an address or a block are
  // skipped.
  explicit LocalDestinations(const std::vector<std::string>& allowed);

  // True when `address` is local and not allowed.
  bool refused(const boost::asio::ip::address& address) const;

  static bool is_local(const boost::asio::ip::address& address);
  // True for an address of one of this machine's interfaces.
  static bool is_own_address(const boost::asio::ip::address& address);

 private:
  struct Block {
    boost::asio::ip::address_v6 network;  // IPv4 as mapped
    unsigned prefix = 128;
  };
  std::vector<Block> allowed_;
};

}  // namespace korva
