#include "platform/AdapterDnsServers.h"

#include <fstream>
#include <sstream>

#include "platform/RuntimeFolders.h"

std::vector<AdapterDns> AdapterDnsServers::Read() {
  const std::string root = RuntimeFolders::SystemRoot();
  for (const char* path : {"/run/systemd/resolve/resolv.conf", "/etc/resolv.conf"}) {
    std::ifstream in(root + path);
    if (!in) continue;
    AdapterDns adapter;
    adapter.friendlyName = path;
    adapter.up = true;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string key, address;
      if (words >> key >> address && key == "nameserver") adapter.servers.push_back(address);
    }
    return {adapter};
  }
  return {};
}
