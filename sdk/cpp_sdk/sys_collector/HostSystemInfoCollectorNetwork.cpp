// The network adapters that are up, from getifaddrs.
#include "sys_collector/HostSystemInfoCollector.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <fstream>

#include "log/LogUtils.h"
#include "platform/RuntimeFolders.h"

namespace {

constexpr size_t kIpv4TextSize = 22;
constexpr size_t kIpv6TextSize = 65;
// The longest physical address an adapter reports (MAX_ADAPTER_ADDRESS_LENGTH).
constexpr size_t kMaxPhysicalAddress = 8;

// The adapter an entry belongs to: an IPv4 address may carry a label
// ("eth0:1"), and interface names never hold ":".
std::string AdapterOf(const char* entry_name) {
  const std::string name = entry_name;
  return name.substr(0, name.find(':'));
}

// The interface's alias, else its name.
std::string Description(const std::string& name) {
  std::ifstream in(RuntimeFolders::SystemRoot() + "/sys/class/net/" + name + "/ifalias");
  std::string alias;
  if (in && std::getline(in, alias) && !alias.empty()) return alias;
  return name;
}

// The number of leading one bits of a netmask.
uint32_t PrefixLength(const uint8_t* mask, size_t bytes) {
  uint32_t length = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const int ones = std::countl_one(mask[i]);
    length += ones;
    if (ones < 8) break;
  }
  return length;
}

}  // namespace

std::unordered_map<std::string, NetworkAdapterInfo> HostSystemInfoCollector::GetNetworkInfo(
    const std::string& adapter_name) {
  std::unordered_map<std::string, NetworkAdapterInfo> adapters;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    KLOG_ERROR("Failed to GetAdaptersAddresses");
    return adapters;
  }
  for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    const std::string name = AdapterOf(entry->ifa_name);
    if (!adapter_name.empty() && adapter_name != name) continue;
    if ((entry->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    auto [it, added] = adapters.try_emplace(name);
    NetworkAdapterInfo& adapter = it->second;
    if (added) {
      adapter.adapterName = name;
      adapter.description = Description(name);
      adapter.friendlyName = name;
    }
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
      const size_t length = (entry->ifa_flags & IFF_LOOPBACK) != 0
                                ? 0
                                : std::min<size_t>(link->sll_halen, kMaxPhysicalAddress);
      adapter.macAddress = FormatMacAddress(link->sll_addr, length);
    } else {
      AddUnicastAddress(*entry, name, adapters);
    }
  }
  freeifaddrs(list);
  return adapters;
}

void HostSystemInfoCollector::AddUnicastAddress(
    const ifaddrs& entry, const std::string& name,
    std::unordered_map<std::string, NetworkAdapterInfo>& adapters) {
  if (entry.ifa_addr == nullptr) return;
  if (entry.ifa_addr->sa_family == AF_INET) {
    const auto& address = *reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
    const uint32_t prefix =
        entry.ifa_netmask == nullptr
            ? 32
            : PrefixLength(reinterpret_cast<const uint8_t*>(
                               &reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask)->sin_addr),
                           4);
    char text[kIpv4TextSize] = {};
    const std::string subnet = GetIpv4SubnetAndMask(address, prefix);
    if (subnet.empty() || inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) == nullptr) {
      return;
    }
    NetworkAdapterInfo& adapter = adapters[name];
    adapter.ipv4Addresses.push_back(text);
    adapter.ipv4Subnets.push_back(subnet);
  } else if (entry.ifa_addr->sa_family == AF_INET6) {
    const auto& address = *reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
    const uint32_t prefix =
        entry.ifa_netmask == nullptr
            ? 128
            : PrefixLength(
                  reinterpret_cast<const sockaddr_in6*>(entry.ifa_netmask)->sin6_addr.s6_addr, 16);
    char text[kIpv6TextSize] = {};
    const std::string subnet = GetIpv6SubnetAndMask(address, prefix);
    if (subnet.empty() || inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof(text)) == nullptr) {
      return;
    }
    NetworkAdapterInfo& adapter = adapters[name];
    adapter.ipv6Addresses.push_back(text);
    adapter.ipv6Subnets.push_back(subnet);
  }
}

std::string HostSystemInfoCollector::FormatMacAddress(const uint8_t* bytes, size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0xF]);
  }
  return text;
}

std::string HostSystemInfoCollector::ToDashedUpperCase(const std::string& text) {
  return StringOperation::ToUpperCopy(StringOperation::ReplaceAll(text, ":", "-"));
}

std::string GetIpv4SubnetAndMask(const sockaddr_in& address, uint32_t prefix_length) {
  char text[kIpv4TextSize] = {};
  in_addr network{};
  if (prefix_length <= 32) {
    const uint32_t mask = prefix_length == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix_length);
    network.s_addr = htonl(ntohl(address.sin_addr.s_addr) & mask);
  }
  if (prefix_length > 32 || inet_ntop(AF_INET, &network, text, sizeof(text)) == nullptr) {
    KLOG_ERROR("Failed to get ipv4 subnet addr\n");
    return std::string();
  }
  return std::string(text) + "/" + std::to_string(prefix_length);
}

std::string GetIpv6SubnetAndMask(const sockaddr_in6& address, uint32_t prefix_length) {
  char text[kIpv6TextSize] = {};
  in6_addr network{};
  if (prefix_length <= 128) {
    const uint32_t whole = prefix_length / 8;
    std::copy_n(address.sin6_addr.s6_addr, whole, network.s6_addr);
    if (prefix_length % 8 != 0) {
      const auto mask = static_cast<uint8_t>(0xFF << (8 - prefix_length % 8));
      network.s6_addr[whole] = address.sin6_addr.s6_addr[whole] & mask;
    }
  }
  if (prefix_length > 128 || inet_ntop(AF_INET6, &network, text, sizeof(text)) == nullptr) {
    KLOG_ERROR("Failed to get ipv6 subnet addr\n");
    return std::string();
  }
  return std::string(text) + "/" + std::to_string(prefix_length);
}
