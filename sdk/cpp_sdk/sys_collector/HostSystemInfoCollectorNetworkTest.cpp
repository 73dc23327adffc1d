#include "sys_collector/HostSystemInfoCollector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/ChildRun.h"
#include "support/LogCapture.h"

namespace {

using Adapters = std::unordered_map<std::string, NetworkAdapterInfo>;

sockaddr_in Ipv4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

sockaddr_in6 Ipv6(const char* text) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &address.sin6_addr);
  return address;
}

TEST(HostSystemInfoCollectorNetworkTest, SubnetsOfPrefixes) {
  const struct {
    const char* address;
    uint32_t prefix;
    const char* subnet;
  } v4[] = {{"10.1.2.3", 0, "0.0.0.0/0"},
            {"10.1.2.3", 8, "10.0.0.0/8"},
            {"10.1.2.3", 32, "10.1.2.3/32"},
            {"192.168.1.77", 23, "192.168.0.0/23"}},
    v6[] = {{"fe80::1234:5678:9abc:def0", 64, "fe80::/64"},
            {"2001:db8::1", 127, "2001:db8::/127"},
            {"::1", 128, "::1/128"},
            {"2001:db8:abcd:12ff::1", 60, "2001:db8:abcd:12f0::/60"},
            {"2001:db8::1", 0, "::/0"}};
  for (const auto& c : v4) {
    EXPECT_EQ(GetIpv4SubnetAndMask(Ipv4(c.address), c.prefix), c.subnet) << c.address;
  }
  for (const auto& c : v6) {
    EXPECT_EQ(GetIpv6SubnetAndMask(Ipv6(c.address), c.prefix), c.subnet) << c.address;
  }
  // Longer prefixes than the address are refused, not read past its end.
  LogCapture log;
  EXPECT_EQ(GetIpv4SubnetAndMask(Ipv4("10.1.2.3"), 33), "");
  EXPECT_EQ(GetIpv6SubnetAndMask(Ipv6("::1"), 129), "");
  // The log shows the line end the text carries as "_".
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Failed to get ipv4 subnet addr_")) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Failed to get ipv6 subnet addr_")) << log.Dump();
}

TEST(HostSystemInfoCollectorNetworkTest, TextForms) {
  HostSystemInfoCollector collector;
  const uint8_t mac[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  EXPECT_EQ(collector.FormatMacAddress(mac, 6), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(collector.FormatMacAddress(mac, 0), "");
  EXPECT_EQ(collector.ToDashedUpperCase("aa:bb:cc:dd:ee:0f"), "AA-BB-CC-DD-EE-0F");
  EXPECT_EQ(collector.ToDashedUpperCase(""), "");
}

TEST(HostSystemInfoCollectorNetworkTest, UnicastAddressesKeepTheirSubnetsInStep) {
  HostSystemInfoCollector collector;
  Adapters adapters;
  sockaddr_in v4 = Ipv4("192.168.1.77"), v4_mask = Ipv4("255.255.255.0");
  sockaddr_in6 v6 = Ipv6("fe80::1"), v6_mask = Ipv6("ffff:ffff:ffff:ffff::");
  sockaddr other{};
  other.sa_family = AF_UNIX;
  ifaddrs entries[3] = {};
  entries[0].ifa_addr = reinterpret_cast<sockaddr*>(&v4);
  entries[0].ifa_netmask = reinterpret_cast<sockaddr*>(&v4_mask);
  entries[1].ifa_addr = reinterpret_cast<sockaddr*>(&v6);
  entries[1].ifa_netmask = reinterpret_cast<sockaddr*>(&v6_mask);
  entries[2].ifa_addr = &other;
  for (const ifaddrs& entry : entries) collector.AddUnicastAddress(entry, "eth0", adapters);
  ASSERT_EQ(adapters.size(), 1u);
  const NetworkAdapterInfo& eth0 = adapters["eth0"];
  EXPECT_EQ(eth0.ipv4Addresses, std::vector<std::string>{"192.168.1.77"});
  EXPECT_EQ(eth0.ipv4Subnets, std::vector<std::string>{"192.168.1.0/24"});
  EXPECT_EQ(eth0.ipv6Addresses, std::vector<std::string>{"fe80::1"});
  EXPECT_EQ(eth0.ipv6Subnets, std::vector<std::string>{"fe80::/64"});
}

TEST(HostSystemInfoCollectorNetworkTest, UnknownAdapterGivesNothing) {
  LogCapture log;
  EXPECT_TRUE(HostSystemInfoCollector().GetNetworkInfo("nosuch").empty());
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

// One line per adapter, in name order: name, description, friendly name,
// MAC, then the address=subnet pairs of each family (sorted, since the
// kernel decides their order).
std::string Describe(const Adapters& adapters) {
  std::map<std::string, std::string> lines;
  for (const auto& [name, adapter] : adapters) {
    auto pairs = [](const std::vector<std::string>& addresses,
                    const std::vector<std::string>& subnets) {
      if (addresses.size() != subnets.size()) return std::string("unequal lists");
      std::vector<std::string> joined;
      for (size_t i = 0; i < addresses.size(); ++i)
        joined.push_back(addresses[i] + "=" + subnets[i]);
      std::sort(joined.begin(), joined.end());
      std::string text;
      for (const std::string& pair : joined) text += (text.empty() ? "" : ",") + pair;
      return text;
    };
    lines[name] = name + "|" + adapter.adapterName + "|" + adapter.description + "|" +
                  adapter.friendlyName + "|" + adapter.macAddress + "|" +
                  pairs(adapter.ipv4Addresses, adapter.ipv4Subnets) + "|" +
                  pairs(adapter.ipv6Addresses, adapter.ipv6Subnets) + "\n";
  }
  std::string text;
  for (const auto& [name, line] : lines) text += line;
  return text;
}

std::string IpProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return std::string();
}

// Runs `ip` with `args`; true when it succeeds.
bool Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{IpProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildRun run(argv);
  run.Output();
  uint32_t code = 1;
  return run.child() != nullptr && run.child()->GetExitCode(code) && code == 0;
}

// Two network namespaces of the test: the one the adapters are looked at
// in, and one that holds the other ends of its veth pairs. Both go, with
// every interface in them, when the object does.
class TestNamespaces {
 public:
  TestNamespaces() : name_("korva-hostinfo-" + std::to_string(getpid())), peers_(name_ + "-peers") {
    created_ = Ip({"netns", "add", name_});
    peers_created_ = created_ && Ip({"netns", "add", peers_});
  }
  ~TestNamespaces() {
    if (peers_created_) Ip({"netns", "del", peers_});
    if (created_) Ip({"netns", "del", name_});
  }
  bool created() const { return peers_created_; }
  const std::string& name() const { return name_; }
  const std::string& peers() const { return peers_; }

 private:
  std::string name_;
  std::string peers_;
  bool created_ = false;
  bool peers_created_ = false;
};

bool IsRunning(int sock, const char* name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  return ioctl(sock, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING) != 0;
}

// In a forked child: enters the namespace (with a sysfs of its own, so
// /sys/class/net shows its interfaces), waits until d0 runs, and writes
// the adapters seen for "" and for "d0" to `out`. Never returns.
[[noreturn]] void LookInside(const std::string& ns, int out) {
  const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(10);
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0) {
    _exit(11);
  }
  umount2("/sys", MNT_DETACH);
  if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) _exit(12);
  // The kernel marks the link running shortly after both ends are up.
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int tries = 0;
  while (!IsRunning(sock, "d0")) {
    if (++tries > 1000) _exit(13);
    usleep(10 * 1000);
  }
  HostSystemInfoCollector collector;
  const std::string text =
      Describe(collector.GetNetworkInfo("")) + "--\n" + Describe(collector.GetNetworkInfo("d0"));
  const bool written = write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  _exit(written ? 0 : 14);
}

TEST(HostSystemInfoCollectorNetworkTest, AdaptersThatAreUpInANamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  if (IpProgram().empty()) GTEST_SKIP() << "iproute2 is not installed";
  TestNamespaces ns;
  if (!ns.created()) GTEST_SKIP() << "ip netns add failed";

  const std::string& in = ns.name();
  const std::vector<std::vector<std::string>> setup = {
      {"link", "add", "name", "d0", "netns", in, "type", "veth", "peer", "name", "p0", "netns",
       ns.peers()},
      {"link", "add", "name", "d1", "netns", in, "type", "veth", "peer", "name", "p1", "netns",
       ns.peers()},
      // No address of the kernel's own making.
      {"-n", in, "link", "set", "d0", "addrgenmode", "none"},
      {"-n", in, "link", "set", "d0", "address", "00:1a:2b:3c:4d:5e"},
      {"-n", in, "link", "set", "d0", "alias", "Korva test adapter"},
      {"-n", in, "addr", "add", "10.1.2.3/8", "dev", "d0"},
      {"-n", in, "addr", "add", "fe80::1234:5678:9abc:def0/64", "dev", "d0", "nodad"},
      {"-n", in, "addr", "add", "2001:db8::1/127", "dev", "d0", "nodad"},
      {"-n", in, "addr", "add", "10.9.9.9/16", "dev", "d1"},
      {"-n", in, "link", "set", "lo", "up"},
      {"-n", in, "link", "set", "d0", "up"},
      {"-n", ns.peers(), "link", "set", "p0", "up"},
      {"-n", ns.peers(), "link", "set", "p1", "up"},
  };
  for (const std::vector<std::string>& args : setup) {
    ASSERT_TRUE(Ip(args)) << "ip " << ::testing::PrintToString(args);
  }

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) LookInside(in, ends[1]);
  close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  const std::string d0 =
      "d0|d0|Korva test adapter|d0|00-1A-2B-3C-4D-5E|10.1.2.3=10.0.0.0/8|"
      "2001:db8::1=2001:db8::/127,fe80::1234:5678:9abc:def0=fe80::/64\n";
  const std::string lo = "lo|lo|lo|lo||127.0.0.1=127.0.0.0/8|::1=::1/128\n";
  EXPECT_EQ(text, d0 + lo + "--\n" + d0);
}

}  // namespace
