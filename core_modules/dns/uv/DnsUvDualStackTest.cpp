#include "uv/dns_uv_dual_stack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dns_target.h"
#include "support/ForeignUdpBind.h"
#include "support/RootOnly.h"

namespace korva::dns {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// The inode of the socket open at `fd`, 0 when none is: tells a socket
// from a later one that took over its number.
ino_t SocketInode(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

struct BindCase {
  const char* name;
  int32_t family;
  const char* address;
  bool bound;
};

void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class DnsUvDualStackBindTest : public ::testing::TestWithParam<BindCase> {};

TEST_P(DnsUvDualStackBindTest, BindsOnlyALiteralOfTheHeldFamily) {
  DnsUvDualStack stack;
  ASSERT_TRUE(stack.CreateSocket(GetParam().family));
  EXPECT_EQ(stack.BindSocket(GetParam().address, 0), GetParam().bound);
  EXPECT_TRUE(stack.IsValid());  // a failed bind keeps the socket
  EXPECT_EQ(stack.GetFamily(), GetParam().family);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DnsUvDualStackBindTest,
    ::testing::Values(BindCase{"Ipv4Loopback", kFamilyIpv4, "127.0.0.1", true},
                      BindCase{"Ipv6Loopback", kFamilyIpv6, "::1", true},
                      BindCase{"Ipv4SocketWithIpv6Text", kFamilyIpv4, "::1", false},
                      BindCase{"Ipv4SocketWithHostName", kFamilyIpv4, "localhost", false},
                      BindCase{"Ipv6SocketWithIpv4Text", kFamilyIpv6, "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DnsUvDualStackTest, OtherFamiliesHoldNoSocketAndCloseTheHeldOne) {
  for (int32_t family : {0, 17, 10, -1}) {
    DnsUvDualStack stack;
    ASSERT_TRUE(stack.CreateSocket(kFamilyIpv4));
    const int held = stack.GetSocket();
    EXPECT_FALSE(stack.CreateSocket(family)) << family;
    EXPECT_FALSE(stack.IsValid());
    EXPECT_EQ(stack.GetSocket(), DnsUvDualStack::kInvalidSocket);
    EXPECT_EQ(stack.GetFamily(), 0);
    EXPECT_FALSE(IsOpen(held));
  }
}

TEST(DnsUvDualStackTest, ASecondCreateClosesTheFirstSocket) {
  DnsUvDualStack stack;
  ASSERT_TRUE(stack.CreateSocket(kFamilyIpv4));
  const int first = stack.GetSocket();
  const ino_t firstInode = SocketInode(first);
  ASSERT_TRUE(stack.CreateSocket(kFamilyIpv6));
  EXPECT_NE(SocketInode(first), firstInode);
  EXPECT_EQ(stack.GetFamily(), kFamilyIpv6);
}

TEST(DnsUvDualStackTest, BindWithoutASocketFailsAndCloseWithoutOneDoesNothing) {
  DnsUvDualStack stack;
  EXPECT_FALSE(stack.BindSocket("127.0.0.1", 0));
  stack.Close();
  EXPECT_EQ(stack.GetSocket(), DnsUvDualStack::kInvalidSocket);
  EXPECT_EQ(stack.GetFamily(), 0);
}

TEST(DnsUvDualStackTest, LoopbacksOfBothFamiliesShareOnePort) {
  DnsUvDualStack v4;
  ASSERT_TRUE(v4.CreateSocket(kFamilyIpv4));
  ASSERT_TRUE(v4.BindSocket("127.0.0.1", 0));
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  ASSERT_EQ(getsockname(v4.GetSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const uint16_t port = ntohs(bound.sin_port);

  DnsUvDualStack v6;
  ASSERT_TRUE(v6.CreateSocket(kFamilyIpv6));
  EXPECT_TRUE(v6.BindSocket("::1", port));
  int v6only = 0;
  length = sizeof(v6only);
  ASSERT_EQ(getsockopt(v6.GetSocket(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length), 0);
  EXPECT_EQ(v6only, 1);
  EXPECT_NE(fcntl(v6.GetSocket(), F_GETFD) & FD_CLOEXEC, 0);
}

// The listener's port is its own: another user binding it with address and
// port reuse (to receive the redirected queries) is refused.
TEST(DnsUvDualStackTest, AnotherUserCannotBindTheListenersPort) {
  KORVA_REQUIRE_ROOT("changing to another user");
  for (const auto& [family, address] : {std::pair{kFamilyIpv4, "127.0.0.1"},
                                        std::pair{kFamilyIpv6, "::1"}}) {
    SCOPED_TRACE(address);
    DnsUvDualStack stack;
    ASSERT_TRUE(stack.CreateSocket(family));
    ASSERT_TRUE(stack.BindSocket(address, 0));
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    ASSERT_EQ(getsockname(stack.GetSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_FALSE(OtherUserBindsUdp(bound));
  }
}

TEST(DnsUvDualStackTest, MovingTransfersTheSocket) {
  DnsUvDualStack a;
  ASSERT_TRUE(a.CreateSocket(kFamilyIpv4));
  const int sock = a.GetSocket();
  DnsUvDualStack b(std::move(a));
  EXPECT_EQ(b.GetSocket(), sock);
  EXPECT_EQ(a.GetSocket(), DnsUvDualStack::kInvalidSocket);
  EXPECT_EQ(a.GetFamily(), 0);
  DnsUvDualStack c;
  ASSERT_TRUE(c.CreateSocket(kFamilyIpv6));
  const int replaced = c.GetSocket();
  c = std::move(b);
  EXPECT_EQ(c.GetSocket(), sock);
  EXPECT_FALSE(IsOpen(replaced));
}

}  // namespace
}  // namespace korva::dns
