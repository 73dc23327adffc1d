#include "physical_dns.h"

#include <arpa/inet.h>

#include "log/LogUtils.h"
#include "platform/AdapterDnsServers.h"

namespace korva::dns {

std::string GetFirstPhysicalDns(const std::string& passOver) {
  for (const AdapterDns& adapter : AdapterDnsServers::Read()) {
    if (!adapter.up) continue;
    for (const std::string& server : adapter.servers) {
      in_addr address;
      if (inet_pton(AF_INET, server.c_str(), &address) != 1) continue;  // IPv6, or no address
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &address, text, sizeof(text));
      if (passOver == text || (ntohl(address.s_addr) >> 24) == 127) continue;
      KLOG_INFO("GetFirstPhysicalDns: found %s on adapter %s", text, adapter.friendlyName.c_str());
      return text;
    }
  }
  return "";
}

}  // namespace korva::dns
