// The stand-in for the DNS server lists of the machine's network adapters
// (what Windows' GetAdaptersAddresses gives per adapter): the "nameserver"
// lines of /run/systemd/resolve/resolv.conf when it exists, else of
// /etc/resolv.conf, read under the system root (RuntimeFolders::SystemRoot)
// so that tests can use fixture trees. The file stands for one adapter that
// is up, named by the file's path; its servers keep the file's order.
#pragma once

#include <string>
#include <vector>

struct AdapterDns {
  std::string friendlyName;
  bool up = false;
  std::vector<std::string> servers;  // address texts, IPv4 or IPv6
};

class AdapterDnsServers {
 public:
  // The adapters in order; empty when no file can be read.
  static std::vector<AdapterDns> Read();
};
