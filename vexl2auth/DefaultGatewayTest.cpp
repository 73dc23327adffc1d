#include "vexl2auth/DefaultGateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/NetworkNamespace.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

const char kTitles[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

uint32_t Address(const char* text) { return inet_addr(text); }

}  // namespace

TEST(DefaultGatewayTest, TakesTheFirstUsableDefaultRouteInTheKernelsOrder) {
  struct Case {
    const char* name;
    std::string rows;
    uint32_t expected;
  };
  const Case cases[] = {
      {"one default route via 192.0.2.1",
       "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", Address("192.0.2.1")},
      {"gateway 0 skipped, a later route taken",
       "eth0\t00000000\t00000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t020200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       Address("192.0.2.2")},
      {"broadcast gateway skipped",
       "eth0\t00000000\tFFFFFFFF\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", 0},
      {"route without the gateway flag skipped",
       "eth0\t00000000\t010200C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", 0},
      {"only a subnet route", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", 0},
      {"malformed rows ignored", "eth0\tzz\n\n", 0},
      {"empty table", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultGateway::FromRouteTable(kTitles + c.rows), c.expected) << c.name;
  }
}

TEST(DefaultGatewayTest, ReadsTheRouteTableOfTheSystemRoot) {
  TempDir root;
  std::filesystem::create_directories(root.Sub("proc/thread-self/net"));
  std::ofstream(root.Sub("proc/thread-self/net/route"))
      << kTitles << "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  ScopedEnv system_root("KORVA_SYSTEM_ROOT", root.path());
  EXPECT_EQ(DefaultGateway::Find(), Address("192.0.2.1"));
}

TEST(DefaultGatewayTest, FindsTheDefaultRouteOfTheCallersNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  uint32_t found = 1;
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    if (!RunIp("link add vexgw0 type veth peer name vexgw1") || !RunIp("link set vexgw1 up") ||
        !RunIp("link set vexgw0 up") ||
        !RunIp("addr add 192.0.2.10/24 dev vexgw0") ||
        !RunIp("route add default dev vexgw0 metric 5") ||
        !RunIp("route add default via 192.0.2.1 metric 10")) {
      return;
    }
    found = DefaultGateway::Find();
  }));
  EXPECT_EQ(found, Address("192.0.2.1"));
}
