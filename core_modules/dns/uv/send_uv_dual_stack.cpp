#include "uv/send_uv_dual_stack.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "dns_target.h"
#include "log/LogUtils.h"
#include "uv/udp_socket_setup.h"

namespace korva::dns {

bool SendUvDualStack::Create(const std::string& vnicIp, const std::string& vnicIpv6,
                             bool vnicOnly) {
  CloseAll();
  std::vector<AdapterAddress> list;
  if (!EnumerateAdapters(&list)) return false;
  if (!BindAdapterSockets(list, vnicIp, vnicIpv6, vnicOnly)) {
    CloseAll();
    return false;
  }
  return !m_sockets.empty();
}

bool SendUvDualStack::EnumerateAdapters(std::vector<AdapterAddress>* out) {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return false;
  // Interface index -> its addresses, each interface in getifaddrs order.
  std::map<unsigned, std::vector<AdapterAddress>> byInterface;
  for (ifaddrs* ifa = head; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_name == nullptr) continue;
    if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_RUNNING) == 0) continue;
    char text[INET6_ADDRSTRLEN] = {};
    int32_t family;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr, text,
                sizeof(text));
      family = kFamilyIpv4;
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& address = reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&address)) continue;
      inet_ntop(AF_INET6, &address, text, sizeof(text));
      family = kFamilyIpv6;
    } else {
      continue;
    }
    byInterface[if_nametoindex(ifa->ifa_name)].push_back({text, ifa->ifa_name, family});
  }
  freeifaddrs(head);
  for (auto& [index, addresses] : byInterface) {
    out->insert(out->end(), addresses.begin(), addresses.end());
  }
  return true;
}

bool SendUvDualStack::BindAdapterSockets(const std::vector<AdapterAddress>& list,
                                         const std::string& vnicIp, const std::string& vnicIpv6,
                                         bool vnicOnly) {
  std::vector<std::string> served;
  for (const AdapterAddress& entry : list) {
    if (std::find(served.begin(), served.end(), entry.adapterName) != served.end()) continue;
    bool ok = true;
    if (entry.ip == vnicIp) {
      ok = CreateVnicSocket(entry, vnicIpv6, served);
    } else if (!vnicOnly && entry.family == kFamilyIpv4) {
      ok = CreatePhysicalSockets(list, entry.adapterName, vnicIp, served);
    }
    if (!ok) return false;
  }
  return true;
}

bool SendUvDualStack::CreateVnicSocket(const AdapterAddress& entry, const std::string& vnicIpv6,
                                       std::vector<std::string>& served) {
  if (!CreateBoundSocket(entry.ip, entry.adapterName, kFamilyIpv4)) return false;
  if (!vnicIpv6.empty() && !CreateBoundSocket(vnicIpv6, entry.adapterName, kFamilyIpv6)) {
    KLOG_WARN(
        "SendUvDualStack::CreateVnicSocket: failed to create VNIC IPv6 socket for %s, IPv6 DNS "
        "forwarding will not be available",
        vnicIpv6.c_str());
  }
  served.push_back(entry.adapterName);
  return true;
}

bool SendUvDualStack::CreatePhysicalSockets(const std::vector<AdapterAddress>& list,
                                            const std::string& adapterName,
                                            const std::string& vnicIp,
                                            std::vector<std::string>& served) {
  std::string firstV4;
  std::string firstV6;
  for (const AdapterAddress& entry : list) {
    if (entry.adapterName != adapterName || entry.ip == vnicIp) continue;
    if (entry.family == kFamilyIpv4 && firstV4.empty()) firstV4 = entry.ip;
    if (entry.family == kFamilyIpv6 && firstV6.empty()) firstV6 = entry.ip;
  }
  if (!firstV4.empty() && !CreateBoundSocket(firstV4, adapterName, kFamilyIpv4)) return false;
  if (!firstV6.empty() && !CreateBoundSocket(firstV6, adapterName, kFamilyIpv6)) return false;
  served.push_back(adapterName);
  return true;
}

bool SendUvDualStack::CreateBoundSocket(const std::string& ip, const std::string& adapterName,
                                        int32_t family) {
  const int socketFamily = ToSocketFamily(family);
  if (socketFamily < 0) return false;
  int sock = socket(socketFamily, SOCK_DGRAM, 0);
  if (sock < 0) return false;
  if (!PrepareAndBindUdp(sock, family, ip, 0)) {
    close(sock);
    return false;
  }
  m_sockets.push_back({sock, family, ip, adapterName});
  return true;
}

int SendUvDualStack::GetSocket(int32_t family) const {
  for (const BoundSocket& bound : m_sockets) {
    if (bound.family == family && bound.sock != kInvalidSocket) return bound.sock;
  }
  return kInvalidSocket;
}

void SendUvDualStack::CloseAll() {
  for (BoundSocket& bound : m_sockets) {
    if (bound.sock != kInvalidSocket) close(bound.sock);
    bound.sock = kInvalidSocket;
  }
  m_sockets.clear();
}

}  // namespace korva::dns
