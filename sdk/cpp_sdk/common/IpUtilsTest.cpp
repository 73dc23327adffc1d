#include "common/IpUtils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/FileFixtures.h"
#include "platform/ScopedFd.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using Blocks = std::vector<std::string>;

constexpr char kTcpHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
constexpr char kTcp6Header[] =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One row of a kernel TCP table with the columns the searches read.
std::string Row(const std::string& local, const std::string& remote, const std::string& state) {
  return "   0: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0 20 4 30 10 -1\n";
}

sockaddr_in Ipv4(const char* address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  inet_pton(AF_INET, address, &result.sin_addr);
  return result;
}

uint16_t LocalPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// A listening socket on 127.0.0.1 with a port of the kernel's choosing.
int ListenOnLoopback() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Ipv4("127.0.0.1", 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 4) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << strerror(errno);
  }
  return fd;
}

}  // namespace

TEST(IpUtilsTest, Ipv4RangeToCidr) {
  struct Case {
    std::string first, last;
    Blocks blocks;
  } cases[] = {
      {"10.0.0.0", "10.0.0.255", {"10.0.0.0/24"}},
      {"10.0.0.1", "10.0.0.2", {"10.0.0.1/32", "10.0.0.2/32"}},
      {"0.0.0.0", "255.255.255.255", {"0.0.0.0/0"}},
      {"0.0.0.0", "128.0.0.0", {"0.0.0.0/1", "128.0.0.0/32"}},
      {"128.0.0.0", "255.255.255.255", {"128.0.0.0/1"}},
      {"1.2.3.4", "1.2.3.4", {"1.2.3.4/32"}},
      {"0.0.0.0", "0.0.0.0", {"0.0.0.0/32"}},
      {"255.255.255.255", "255.255.255.255", {"255.255.255.255/32"}},
      {"0.0.0.1", "255.255.255.255", {"0.0.0.1/32", "0.0.0.2/31", "0.0.0.4/30", "0.0.0.8/29",
                                      "0.0.0.16/28", "0.0.0.32/27", "0.0.0.64/26", "0.0.0.128/25",
                                      "0.0.1.0/24", "0.0.2.0/23", "0.0.4.0/22", "0.0.8.0/21",
                                      "0.0.16.0/20", "0.0.32.0/19", "0.0.64.0/18", "0.0.128.0/17",
                                      "0.1.0.0/16", "0.2.0.0/15", "0.4.0.0/14", "0.8.0.0/13",
                                      "0.16.0.0/12", "0.32.0.0/11", "0.64.0.0/10", "0.128.0.0/9",
                                      "1.0.0.0/8", "2.0.0.0/7", "4.0.0.0/6", "8.0.0.0/5",
                                      "16.0.0.0/4", "32.0.0.0/3", "64.0.0.0/2", "128.0.0.0/1"}},
      {"192.168.1.7", "192.168.1.40",
       {"192.168.1.7/32", "192.168.1.8/29", "192.168.1.16/28", "192.168.1.32/29",
        "192.168.1.40/32"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IpUtils::IPv4RangeToCidr(c.first, c.last), c.blocks) << c.first << " " << c.last;
  }
}

TEST(IpUtilsTest, Ipv4RangeToCidrRefusesBadRanges) {
  for (const auto& [first, last] : std::vector<std::pair<std::string, std::string>>{
           {"10.0.0.2", "10.0.0.1"}, {"10.0.0", "10.0.0.1"}, {"10.0.0.1", "x"}}) {
    LogCapture log;
    EXPECT_TRUE(IpUtils::IPv4RangeToCidr(first, last).empty());
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[IpUtils] Ip [" + first + ", " + last +
                                             "] is invalid, cannot convert to CIDR."))
        << log.Dump();
  }
}

TEST(IpUtilsTest, Ipv6RangeToCidr) {
  struct Case {
    std::string first, last;
    Blocks blocks;
  } cases[] = {
      {"::1", "::1", {"::1/128"}},
      {"::", "::3", {"::/126"}},
      {"::1", "::4", {"::1/128", "::2/127", "::4/128"}},
      {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {"::/0"}},
      {"8000::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {"8000::/1"}},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127"}},
      {"2001:db8::", "2001:db8:0:1::", {"2001:db8::/64", "2001:db8:0:1::/128"}},
      {"::1", "::", {}},
      {"::1", "bad", {}},
      {"10.0.0.1", "10.0.0.2", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IpUtils::IPv6RangeToCidr(c.first, c.last), c.blocks) << c.first << " " << c.last;
  }
}

TEST(IpUtilsTest, HexColumns) {
  struct Case {
    std::string column, address;
  } cases[] = {
      {"0100007F:1F90", "127.0.0.1:8080"},
      {"0101A8C0:0050", "192.168.1.1:80"},
      {"00000000:0000", "0.0.0.0:0"},
      {"0000000000000000FFFF00000100007F:1F90", "127.0.0.1:8080"},
      {"0000000000000000FFFF00000100007F:", "127.0.0.1:0"},
      {"0000000000000000FFFF00000100007F", ""},
      {"0100007F:1F9", "127.0.0.1:505"},
      {"0100007F:1F", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IpUtils::HexAddressToIpv4(c.column), c.address) << c.column;

  EXPECT_EQ(IpUtils::HexToInt("1F90"), 8080);
  EXPECT_EQ(IpUtils::HexToInt(" 0a"), 10);
  EXPECT_EQ(IpUtils::HexToInt("7fz"), 127);
  EXPECT_EQ(IpUtils::HexToInt("zz"), 0);
  EXPECT_EQ(IpUtils::StripPort("1.2.3.4:80"), "1.2.3.4");
  EXPECT_EQ(IpUtils::StripPort("1.2.3.4"), "1.2.3.4");

  EXPECT_EQ(IpUtils::GetConnectionState("01"), 1);
  EXPECT_EQ(IpUtils::GetConnectionState("0A"), 10);
  LogCapture log;
  EXPECT_EQ(IpUtils::GetConnectionState("1"), -1);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "IpUtils::GetConnectionState string length is wrong!"));
}

TEST(IpUtilsTest, HttpsHost) {
  struct Case {
    std::string url, host;
  } cases[] = {
      {"https://host:443/a/b", "host:443"},
      {"https://host.example", "host.example"},
      {"https://h?q=1/x", "h?q=1"},
      {"https:///a", ""},
      {"xxxxxxxxhost/a", "host"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(IpUtils::GetHttpsDomainNameByUrl(c.url), c.host) << c.url;
    EXPECT_TRUE(log.lines().empty()) << log.Dump();
  }

  LogCapture log;
  EXPECT_EQ(IpUtils::GetHttpsDomainNameByUrl("https://"), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[IpUtils] GetHttpsDomainNameByUrl fail, url is https://"));
  EXPECT_EQ(IpUtils::GetHttpsDomainNameByUrl("https"), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "[IpUtils] GetHttpsDomainNameByUrl unexpected size 5, url is https"));
}

TEST(IpUtilsTest, Ipv4Texts) {
  for (const char* valid : {"0.0.0.0", "255.255.255.255", "10.20.30.40", "1.2.3.4"}) {
    EXPECT_TRUE(IpUtils::IsValidIpv4(valid)) << valid;
  }
  for (const char* invalid : {"256.1.1.1", "01.2.3.4", "1.2.3", "1.2.3.4 ", "", "1.2.3.4.5",
                              " 1.2.3.4", "1.2.3.-4", "a.b.c.d"}) {
    EXPECT_FALSE(IpUtils::IsValidIpv4(invalid)) << invalid;
  }

  EXPECT_TRUE(IpUtils::IsLinkLocalIpv4("169.254.1.1"));
  EXPECT_TRUE(IpUtils::IsLinkLocalIpv4("169.2541.0.0"));
  EXPECT_FALSE(IpUtils::IsLinkLocalIpv4("169.25"));
  EXPECT_FALSE(IpUtils::IsLinkLocalIpv4("10.254.1.1"));

  uint32_t number = 0;
  ASSERT_TRUE(IpUtils::StringToHostOrderIpv4("192.168.1.2", number));
  EXPECT_EQ(number, 0xC0A80102u);
  EXPECT_FALSE(IpUtils::StringToHostOrderIpv4("192.168.1", number));
  std::string text;
  ASSERT_TRUE(IpUtils::HostOrderIpv4ToString(0xC0A80102u, text));
  EXPECT_EQ(text, "192.168.1.2");
  EXPECT_EQ(IpUtils::Ipv4NumberToString(0xC0A80102u, true), "192.168.1.2");
  EXPECT_EQ(IpUtils::Ipv4NumberToString(0xC0A80102u, false), "2.1.168.192");
  EXPECT_EQ(IpUtils::GetLoopbackIp(), "127.0.0.1");
}

TEST(IpUtilsTest, ResolvesNames) {
  EXPECT_EQ(IpUtils::GetIpFromDomainName("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(IpUtils::GetIpFromDomainName("localhost"), "127.0.0.1");

  // An IPv6 literal has no IPv4 address; the resolver says so without
  // asking the network.
  LogCapture log;
  EXPECT_EQ(IpUtils::GetIpFromDomainName("::1"), "");
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR,
                            "IpUtils::GetIpFromDomainName get address info exception, error "
                            "code : "))
      << log.Dump();
}

TEST(IpUtilsTest, LocalAddressOfLiveLoopbackConnection) {
  ScopedFd server(ListenOnLoopback());
  const uint16_t port = LocalPort(server.get());

  // The client binds 127.0.0.2 so that the answer is visibly its own end.
  ScopedFd client(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in local = Ipv4("127.0.0.2", 0);
  const sockaddr_in remote = Ipv4("127.0.0.1", port);
  ASSERT_EQ(bind(client.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
  ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)), 0);
  ScopedFd accepted(accept(server.get(), nullptr, nullptr));
  ASSERT_GE(accepted.get(), 0);

  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("127.0.0.1:" + std::to_string(port)), "127.0.0.2");
  // The accepted end sees the client as its remote end.
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("127.0.0.2:" +
                                              std::to_string(LocalPort(client.get()))),
            "127.0.0.1");
  // The listening socket's row is not established, and a near miss of the
  // text matches nothing.
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("0.0.0.0:0"), "");
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("127.0.0.1:" + std::to_string(port) + "0"), "");
}

TEST(IpUtilsTest, LocalAddressOfLiveDualStackConnection) {
  ScopedFd server(ListenOnLoopback());
  const uint16_t port = LocalPort(server.get());
  ScopedFd client(socket(AF_INET6, SOCK_STREAM, 0));
  if (client.get() < 0) GTEST_SKIP() << "no IPv6 sockets here";
  sockaddr_in6 remote{};
  remote.sin6_family = AF_INET6;
  remote.sin6_port = htons(port);
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &remote.sin6_addr);
  ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)), 0);

  // The connection is listed in the IPv6 table under its mapped addresses.
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("127.0.0.1:" + std::to_string(port)), "127.0.0.1");
}

TEST(IpUtilsTest, LocalAddressFromProcFixture) {
  TempDir root;
  ScopedEnv system_root("KORVA_SYSTEM_ROOT", root.path());
  std::filesystem::create_directories(root.Sub("proc/net"));
  // 10.0.0.5:443 is listed first in a state other than established.
  WriteFileBytes(root.Sub("proc/net/tcp"),
                 kTcpHeader + Row("0B00000A:C350", "0500000A:01BB", "06") +
                     Row("0C00000A:C351", "0500000A:01BB", "01"));
  WriteFileBytes(root.Sub("proc/net/tcp6"),
                 kTcp6Header +
                     Row("00000000000000000000000001000000:C352",
                         "00000000000000000000000001000000:0050", "01") +
                     Row("0000000000000000FFFF00000D00000A:C353",
                         "0000000000000000FFFF00000600000A:0050", "01"));

  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("10.0.0.5:443"), "10.0.0.12");
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("10.0.0.6:80"), "10.0.0.13");
  // A genuine IPv6 row never stands for an IPv4 address.
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("1.0.0.0:80"), "");

  // Without an IPv6 table only the IPv4 one is searched.
  std::filesystem::remove(root.Sub("proc/net/tcp6"));
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("10.0.0.5:443"), "10.0.0.12");

  std::filesystem::remove(root.Sub("proc/net/tcp"));
  LogCapture log;
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemote("10.0.0.5:443"), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "IpUtils::GetLocalAddressFromRemoteAddress GetTcpTable failed, error code: 2"))
      << log.Dump();
}

TEST(IpUtilsTest, LocalAddressFromTableFile) {
  TempDir dir;
  const std::string table = dir.Sub("tcp");
  WriteFileBytes(table, kTcpHeader + Row("0B00000A:C350", "0500000A:01BB", "0A") +
                            Row("0C00000A:C351", "0500000A:01BB", "01") +
                            Row("0D00000A:C352", "0600000A:01BB", "01"));
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemoteInTcpTable("10.0.0.5:443", table), "10.0.0.12");
  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemoteInTcpTable("10.0.0.6:443", table), "10.0.0.13");

  {
    LogCapture log;
    EXPECT_EQ(IpUtils::GetIpv4AddressFromRemoteInTcpTable("10.0.0.7:443", table), "");
    EXPECT_TRUE(log.Has(KORVA_LOG_WARN,
                        "IpUtils::GetIpv4AddressFromRemoteInTcpTable unable to find ip address to "
                        "connect to cloud in file:" +
                            table));
  }
  {
    // A state column of five characters is too long for the scan: it stops
    // there and the rest of the file is not read.
    WriteFileBytes(table, kTcpHeader + Row("0B00000A:C350", "0500000A:01BB", "00001") +
                              Row("0C00000A:C351", "0500000A:01BB", "01"));
    LogCapture log;
    EXPECT_EQ(IpUtils::GetIpv4AddressFromRemoteInTcpTable("10.0.0.5:443", table), "");
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                        "IpUtils::GetIpv4AddressFromRemoteInTcpTable scan " + table + " failed"));
  }
  {
    WriteFileBytes(table, kTcpHeader);
    LogCapture log;
    EXPECT_EQ(IpUtils::GetIpv4AddressFromRemoteInTcpTable("10.0.0.5:443", table), "");
    EXPECT_TRUE(log.HasPrefix(KORVA_LOG_WARN,
                              "IpUtils::GetIpv4AddressFromRemoteInTcpTable unable to find"));
  }
  {
    LogCapture log;
    EXPECT_EQ(IpUtils::GetIpv4AddressFromRemoteInTcpTable("10.0.0.5:443", dir.Sub("none")), "");
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "IpUtils::GetIpv4AddressFromRemoteInTcpTable read file:" +
                                             dir.Sub("none") + " failed!"));
  }
}

TEST(IpUtilsTest, LocalAddressFromKernelTable) {
  ScopedFd server(ListenOnLoopback());
  const uint16_t port = LocalPort(server.get());
  ScopedFd client(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in remote = Ipv4("127.0.0.1", port);
  ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)), 0);

  EXPECT_EQ(IpUtils::GetIpv4AddressFromRemoteInTcpTable("127.0.0.1:" + std::to_string(port),
                                                        "/proc/net/tcp"),
            "127.0.0.1");
}
