#include "physical_dns.h"

#include <gtest/gtest.h>

#include "support/FactRoot.h"
#include "support/LogCapture.h"

namespace korva::dns {
namespace {

TEST(PhysicalDnsTest, TheFirstPhysicalIpv4ServerOfTheFixtureTree) {
  const struct {
    const char* name;
    const char* systemd;  // null: no such file
    const char* etc;
    std::string found;
  } cases[] = {
      {"the stub is passed over for the next server", nullptr,
       "# comment\nnameserver 127.0.0.53\nnameserver 192.0.2.10\n", "192.0.2.10"},
      {"127.0.0.1 and the VNIC address", nullptr,
       "nameserver 127.0.0.1\nnameserver 10.0.0.53\nnameserver 192.0.2.11\n", "192.0.2.11"},
      {"IPv6 servers", nullptr, "nameserver fd00::53\nnameserver 192.0.2.12\n", "192.0.2.12"},
      {"systemd's list wins over /etc", "nameserver 192.0.2.13\n", "nameserver 192.0.2.14\n",
       "192.0.2.13"},
      {"none left", nullptr, "nameserver 127.0.0.53\nnameserver ::1\nnameserver 10.0.0.53\n", ""},
      {"no file", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    FactRoot root;
    if (c.systemd) root.Write("run/systemd/resolve/resolv.conf", c.systemd);
    if (c.etc) root.Write("etc/resolv.conf", c.etc);
    LogCapture log;
    EXPECT_EQ(GetFirstPhysicalDns("10.0.0.53"), c.found) << c.name;
    if (!c.found.empty()) {
      const std::string file =
          c.systemd ? "/run/systemd/resolve/resolv.conf" : "/etc/resolv.conf";
      EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                          "GetFirstPhysicalDns: found " + c.found + " on adapter " + file))
          << c.name;
    }
  }
}

}  // namespace
}  // namespace korva::dns
