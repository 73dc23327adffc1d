#include "network_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/LastError.h"
#include "vundo_client/src/link_table.h"

namespace korva::ai_agent_iden::network_info {
namespace {

using Kind = IdentityError::Kind;
using Mac = std::array<uint8_t, 6>;

struct Adapters {
  std::vector<std::pair<std::string, uint32_t>> addresses;  // name, IPv4 (network order)
  std::vector<std::pair<std::string, Mac>> hardware;        // name, first six bytes
};

// The adapters' IPv4 addresses and hardware addresses, in the system's
// order; the errno text on failure.
std::variant<Adapters, std::string> list_adapters() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "getifaddrs failed: " + ErrnoText(errno);
  Adapters adapters;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_name == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      sockaddr_in in;
      std::memcpy(&in, a->ifa_addr, sizeof(in));
      adapters.addresses.emplace_back(a->ifa_name, in.sin_addr.s_addr);
    } else if (a->ifa_addr->sa_family == AF_PACKET) {
      sockaddr_ll ll;
      std::memcpy(&ll, a->ifa_addr, sizeof(ll));
      Mac mac{};
      std::memcpy(mac.data(), ll.sll_addr, std::min<size_t>(ll.sll_halen, mac.size()));
      adapters.hardware.emplace_back(a->ifa_name, mac);
    }
  }
  freeifaddrs(list);
  return adapters;
}

// The local IPv4 address (network order), or the reason.
std::variant<uint32_t, std::string> find_local_address() {
  auto routes = korva::vundo_client::nic::ipv4_default_routes();
  if (auto* error = std::get_if<std::string>(&routes)) return *error;
  const auto& found = std::get<std::vector<korva::vundo_client::nic::DefaultRoute>>(routes);
  if (found.empty()) return std::string("no IPv4 default route");
  if (found.front().preferred_source != 0) return found.front().preferred_source;
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(static_cast<unsigned>(found.front().link_index), name) == nullptr) {
    return "if_indextoname failed: " + ErrnoText(errno);
  }
  auto adapters = list_adapters();
  if (auto* error = std::get_if<std::string>(&adapters)) return *error;
  for (const auto& [adapter, address] : std::get<Adapters>(adapters).addresses) {
    if (adapter == name) return address;
  }
  return "no IPv4 address on " + std::string(name);
}

std::string dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

IdentityError local_ip_error(const std::string& reason) {
  return {Kind::kLocalIp, "Local IP retrieval failed: " + reason};
}
IdentityError mac_error(const std::string& reason) {
  return {Kind::kMacAddress, "MAC address retrieval failed: " + reason};
}

}  // namespace

std::string format_mac(const Mac& bytes) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  std::string mac = text;
  for (char& c : mac) c = c == ':' ? '-' : c;
  return mac;
}

IdentityResult<std::string> local_ip() {
  auto address = find_local_address();
  if (auto* reason = std::get_if<std::string>(&address)) return local_ip_error(*reason);
  return dotted(std::get<uint32_t>(address));
}

IdentityResult<std::optional<std::string>> mac_for_interface(const std::string& name,
                                                             std::set<std::string>* seen) {
  auto adapters = list_adapters();
  if (auto* error = std::get_if<std::string>(&adapters)) return IdentityError{Kind::kMacAddress, *error};
  for (const auto& [adapter, mac] : std::get<Adapters>(adapters).hardware) {
    if (adapter != name) continue;
    std::string text = format_mac(mac);
    if (!seen->insert(text).second) return std::optional<std::string>();
    return std::optional<std::string>(std::move(text));
  }
  return std::optional<std::string>();
}

IdentityResult<std::string> mac_for_local_ip() {
  auto address = find_local_address();
  if (auto* reason = std::get_if<std::string>(&address)) return local_ip_error(*reason);
  const uint32_t local = std::get<uint32_t>(address);
  auto listed = list_adapters();
  if (auto* error = std::get_if<std::string>(&listed)) return mac_error(*error);
  const Adapters& adapters = std::get<Adapters>(listed);

  std::set<std::string> seen;
  for (const auto& [name, held] : adapters.addresses) {
    if (held != local) continue;
    auto mac = mac_for_interface(name, &seen);
    if (auto* error = std::get_if<IdentityError>(&mac)) return *error;
    if (auto& text = std::get<std::optional<std::string>>(mac)) return *text;
  }

  std::set<std::string> names;
  for (const auto& pair : adapters.addresses) names.insert(pair.first);
  for (const auto& [name, mac] : adapters.hardware) {
    const std::string text = format_mac(mac);
    if (!seen.insert(text).second) continue;
    if (names.count(name)) return text;
  }

  for (const auto& pair : adapters.hardware) {
    if (pair.second != Mac{}) return format_mac(pair.second);
  }
  return mac_error("No MAC address found");
}

IdentityResult<NetworkInfo> get_network_info() {
  auto mac = mac_for_local_ip();
  if (auto* error = std::get_if<IdentityError>(&mac)) return *error;
  auto ip = local_ip();
  if (auto* error = std::get_if<IdentityError>(&ip)) return *error;
  return NetworkInfo{std::get<std::string>(mac), std::get<std::string>(ip)};
}

}  // namespace korva::ai_agent_iden::network_info
