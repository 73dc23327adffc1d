// The device's local IPv4 address (of the link the IPv4 default route
// leaves by) and the MAC address of the adapter that carries it. Adapters
// are network links named by their interface name. Nothing is cached.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "identity_error.h"

namespace korva::ai_agent_iden::network_info {

struct NetworkInfo {
  std::string mac_address;  // "00-1A-2B-3C-4D-5E"
  std::string local_ip;     // dotted decimal
};

IdentityResult<std::string> local_ip();
IdentityResult<std::string> mac_for_local_ip();
IdentityResult<NetworkInfo> get_network_info();

std::string format_mac(const std::array<uint8_t, 6>& bytes);
// The MAC text of the adapter named `name`, when it is not yet in `*seen`
// (it is added then).
IdentityResult<std::optional<std::string>> mac_for_interface(const std::string& name,
                                                             std::set<std::string>* seen);

}  // namespace korva::ai_agent_iden::network_info
