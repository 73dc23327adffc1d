#include "uv/send_uv_dual_stack.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "dns_target.h"
#include "support/LogCapture.h"
#include "support/NetworkNamespace.h"

namespace korva::dns {
namespace {

using Bound = std::vector<std::pair<std::string, std::string>>;  // (interface, address)

Bound Describe(const SendUvDualStack& stack) {
  Bound out;
  for (const auto& socket : stack.Sockets()) out.emplace_back(socket.adapterName, socket.localIp);
  return out;
}

// The sockets this process holds open, by inode.
std::set<std::string> OpenSockets() {
  std::set<std::string> out;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    char target[128] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
        std::string(target).rfind("socket:", 0) == 0) {
      out.insert(target);
    }
  }
  closedir(dir);
  return out;
}

std::string SocketName(int fd) {
  char target[128] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  return readlink(link.c_str(), target, sizeof(target) - 1) > 0 ? target : "";
}

// Interfaces (veth pairs, each with its peer up): vnic0 and phys0 with an
// IPv4 and an IPv6 address, v6only0 with IPv6 only, down0 not up.
void InInterfaces(const std::function<void()>& body) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    for (const char* name : {"vnic0", "phys0", "v6only0", "down0"}) {
      ASSERT_TRUE(RunIp(std::string("link add ") + name + " type veth peer name " + name + "p"));
    }
    for (const char* command :
         {"addr add 198.51.100.10/24 dev vnic0", "-6 addr add 2001:db8:1::10/64 dev vnic0 nodad",
          "addr add 203.0.113.10/24 dev phys0", "-6 addr add 2001:db8:2::10/64 dev phys0 nodad",
          "-6 addr add 2001:db8:3::10/64 dev v6only0 nodad", "addr add 192.0.2.10/24 dev down0",
          "link set vnic0 up", "link set vnic0p up", "link set phys0 up", "link set phys0p up",
          "link set v6only0 up", "link set v6only0p up", "link set down0p up"}) {
      ASSERT_TRUE(RunIp(command)) << command;
    }
    body();
  }));
}

class SendUvDualStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  }
};

TEST_F(SendUvDualStackTest, TheVnicAloneOrEveryInterfaceThatIsUpWithIpv4) {
  InInterfaces([] {
    SendUvDualStack stack;
    ASSERT_TRUE(stack.Create("198.51.100.10", "2001:db8:1::10", /*vnicOnly=*/true));
    EXPECT_EQ(Describe(stack), (Bound{{"vnic0", "198.51.100.10"}, {"vnic0", "2001:db8:1::10"}}));
    EXPECT_EQ(SocketName(stack.GetSocket(kFamilyIpv4)), SocketName(stack.Sockets()[0].sock));

    ASSERT_TRUE(stack.Create("198.51.100.10", "2001:db8:1::10", /*vnicOnly=*/false));
    EXPECT_EQ(Describe(stack), (Bound{{"lo", "127.0.0.1"},
                                      {"lo", "::1"},
                                      {"vnic0", "198.51.100.10"},
                                      {"vnic0", "2001:db8:1::10"},
                                      {"phys0", "203.0.113.10"},
                                      {"phys0", "2001:db8:2::10"}}));
    EXPECT_EQ(stack.GetSocket(kFamilyIpv6), stack.Sockets()[1].sock);
  });
}

TEST_F(SendUvDualStackTest, AVnicIpv6ThatIsNotLocalWarnsAndCreateSucceeds) {
  InInterfaces([] {
    LogCapture log;
    SendUvDualStack stack;
    ASSERT_TRUE(stack.Create("198.51.100.10", "2001:db8:9::1", /*vnicOnly=*/true));
    EXPECT_TRUE(log.Has(KORVA_LOG_WARN,
                        "SendUvDualStack::CreateVnicSocket: failed to create VNIC IPv6 socket for "
                        "2001:db8:9::1, IPv6 DNS forwarding will not be available"));
    EXPECT_EQ(Describe(stack), (Bound{{"vnic0", "198.51.100.10"}}));
    EXPECT_EQ(stack.GetSocket(kFamilyIpv6), SendUvDualStack::kInvalidSocket);
  });
}

TEST_F(SendUvDualStackTest, NoVnicAddressMeansNoSocketWhenOnlyTheVnicIsAsked) {
  InInterfaces([] {
    LogCapture log;
    SendUvDualStack stack;
    EXPECT_FALSE(stack.Create("198.51.100.99", "", /*vnicOnly=*/true));
    EXPECT_TRUE(stack.Sockets().empty());
    ASSERT_TRUE(stack.Create("198.51.100.99", "", /*vnicOnly=*/false));
    for (const auto& [name, address] : Describe(stack)) {
      EXPECT_TRUE(name == "lo" || name == "vnic0" || name == "phys0") << name;
    }
    EXPECT_TRUE(log.lines().empty()) << log.Dump();
  });
}

TEST_F(SendUvDualStackTest, ASecondCreateClosesTheFirstsSockets) {
  InInterfaces([] {
    SendUvDualStack stack;
    ASSERT_TRUE(stack.Create("198.51.100.10", "2001:db8:1::10", false));
    std::set<std::string> first;
    for (const auto& socket : stack.Sockets()) first.insert(SocketName(socket.sock));
    ASSERT_EQ(first.size(), 6u);
    ASSERT_TRUE(stack.Create("198.51.100.10", "", true));
    for (const std::string& open : OpenSockets()) EXPECT_EQ(first.count(open), 0u) << open;
    stack.CloseAll();
    EXPECT_EQ(stack.GetSocket(kFamilyIpv4), SendUvDualStack::kInvalidSocket);
  });
}

}  // namespace
}  // namespace korva::dns
