#include "recv_fd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rule_engine.h"
#include "send_fd.h"
#include "support/Eventually.h"
#include "support/FakeDnsUpstream.h"
#include "support/FakeRedirectDevice.h"
#include "support/LogCapture.h"
#include "support/NetworkNamespace.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "uv/dns_uv_loop.h"
#include "wfp_sdk.h"

namespace korva::dns {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kVnic = "198.51.100.53";
const std::string kOther = "198.51.100.54";
const std::string kVnicV6 = "2001:db8::53";

// A query with id `id` for the labels of `name` (no dots), type A, class IN.
Bytes Query(uint16_t id, const std::vector<std::string>& labels) {
  Bytes bytes = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 1, 0, 0, 1, 0, 0,
                 0, 0, 0, 0};
  for (const std::string& label : labels) {
    bytes.push_back(static_cast<uint8_t>(label.size()));
    bytes.insert(bytes.end(), label.begin(), label.end());
  }
  bytes.insert(bytes.end(), {0, 0, 1, 0, 1});
  return bytes;
}

// The redirect prefix naming `server` port 53 (8 bytes for IPv4, 20 for IPv6).
Bytes Prefix(const std::string& server) {
  in6_addr v6{};
  in_addr v4{};
  Bytes bytes;
  if (inet_pton(AF_INET, server.c_str(), &v4) == 1) {
    bytes = {0, 8};
    bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v4), reinterpret_cast<uint8_t*>(&v4) + 4);
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, server.c_str(), &v6), 1);
    bytes = {0, 20};
    bytes.insert(bytes.end(), v6.s6_addr, v6.s6_addr + 16);
  }
  bytes.insert(bytes.end(), {0, 53});
  return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A bound UDP socket with a bounded receive.
class Udp {
 public:
  Udp(const std::string& address, uint16_t port) : fd_(FakeDnsUpstream::BindUdp(address, port)) {}
  ~Udp() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Marks what it sends, as the redirect device marks its queries (root).
  bool Mark(uint32_t mark) {
    return setsockopt(fd_, SOL_SOCKET, SO_MARK, &mark, sizeof(mark)) == 0;
  }
  bool SendTo(const std::string& address, uint16_t port, const Bytes& bytes) {
    sockaddr_storage to{};
    socklen_t length;
    return FakeDnsUpstream::Parse(address, port, &to, &length) &&
           FakeDnsUpstream::SendTo(fd_, bytes, to);
  }
  bool SendTo(const sockaddr_storage& to, const Bytes& bytes) {
    return FakeDnsUpstream::SendTo(fd_, bytes, to);
  }
  // The next datagram within `wait`, and where it came from.
  std::optional<Bytes> Receive(std::chrono::milliseconds wait = std::chrono::seconds(10),
                               sockaddr_storage* from = nullptr) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    Bytes buffer(65536);
    sockaddr_storage source{};
    socklen_t length = sizeof(source);
    ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&source), &length);
    if (got < 0) return std::nullopt;
    if (from) *from = source;
    buffer.resize(static_cast<size_t>(got));
    return buffer;
  }

 private:
  int fd_;
};

Bytes AnswerTo(Bytes query) {
  query[2] |= 0x80;
  return query;
}

// The listener with a running loop, the whitelist rule engine (*.corp.test
// to kVnic) and a real upstream sender, on the test's clock.
class Proxy {
 public:
  Proxy() : recv_([this] { return now_.load(); }) {}
  ~Proxy() { Stop(); }

  bool Start() {
    loop_ = std::make_unique<DnsUvLoop>();
    if (loop_->Init() != 0 || !recv_.Create("127.0.0.1", "::1", loop_.get())) return false;
    rules_.Activate();
    rules_.SetWhitelist({}, {"*.corp.test"}, kVnic, "");
    recv_.SetRuleEngine(&rules_);
    recv_.SetSendFd(&send_);
    return send_.Create(kVnic, "", loop_.get()) && loop_->StartLoopThread() == 0;
  }
  void Stop() {
    if (!loop_) return;
    loop_->StopLoopThread();
    recv_.Close();
    send_.Close();
    loop_.reset();
  }
  uint16_t port() const { return recv_.GetListenAddrs().at(0).port; }
  void Advance(std::chrono::seconds by) { now_ = now_.load() + by; }
  RecvFd& recv() { return recv_; }

 private:
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::now()};
  RecvFd recv_;
  RuleEngine rules_;
  SendFd send_;
  std::unique_ptr<DnsUvLoop> loop_;
};

void InNamespace(const std::function<void()>& body) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    ASSERT_TRUE(RunIp("addr add " + kVnic + "/24 dev lo"));
    ASSERT_TRUE(RunIp("addr add " + kOther + "/24 dev lo"));
    ASSERT_TRUE(RunIp("-6 addr add " + kVnicV6 + "/64 dev lo nodad"));
    ASSERT_TRUE(WaitUntilLocallyDeliverable(kVnicV6));
    body();
  }));
}

class RecvFdNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  }
};

TEST_F(RecvFdNetworkTest, QueriesOnBothFamiliesAreRelayedWithTheirOwnIdAndPrefix) {
  InNamespace([] {
    Udp vnic(kVnic, 53), vnicV6(kVnicV6, 53);
    ASSERT_TRUE(vnic.ok() && vnicV6.ok());
    Proxy proxy;
    ASSERT_TRUE(proxy.Start());
    struct Case {
      std::string client, server;
      Udp* upstream;
      std::vector<std::string> labels;
      uint16_t id;
    };
    // A whitelisted name in upper case goes to the VNIC server whoever was
    // addressed; another name goes to the addressed server.
    for (const Case& c : {Case{"127.0.0.1", kOther, &vnic, {"HOST", "Corp", "test"}, 0x1234},
                          Case{"::1", kVnicV6, &vnicV6, {"other", "test"}, 0},
                          Case{"::1", "2001:db8::99", &vnic, {"host", "corp", "test"}, 7}}) {
      SCOPED_TRACE(c.client + " -> " + c.server);
      Udp client(c.client, 0);
      const Bytes prefix = Prefix(c.server);
      const Bytes query = Query(c.id, c.labels);
      ASSERT_TRUE(client.SendTo(c.client, proxy.port(), Concat(prefix, query)));
      sockaddr_storage from{};
      std::optional<Bytes> forwarded = c.upstream->Receive(std::chrono::seconds(10), &from);
      ASSERT_TRUE(forwarded);
      EXPECT_NE((*forwarded)[0] << 8 | (*forwarded)[1], 0);
      EXPECT_EQ(Bytes(forwarded->begin() + 2, forwarded->end()), Bytes(query.begin() + 2, query.end()));
      ASSERT_TRUE(c.upstream->SendTo(from, AnswerTo(*forwarded)));
      std::optional<Bytes> reply = client.Receive();
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, Concat(prefix, AnswerTo(query)));
    }
  });
}

// Once the device has named its mark, only queries that carry it are the
// device's: one a local program sends the listener itself, with a prefix
// naming a server of its choice, is dropped and counted, and that server
// never hears of it.
TEST_F(RecvFdNetworkTest, AQueryWithoutTheDevicesMarkIsDroppedAndCounted) {
  TempDir root;
  ScopedRuntimeFolders folders(root.path());
  InNamespace([] {
    constexpr uint32_t kMark = 0x5eed1234;
    {
      FakeRedirectDevice device;
      ASSERT_TRUE(device.ok());
      device.AnswerMark(kMark);
      ASSERT_TRUE(SendDnsRedirectControl(true, 4, "127.0.0.1", RecvFd::kFirstPort));
      ASSERT_TRUE(SendDnsRedirectControl(false, 4, nullptr, 0));
    }
    ASSERT_EQ(RedirectedQueryMark(), kMark);
    Udp other(kOther, 53), vnic(kVnic, 53);
    ASSERT_TRUE(other.ok() && vnic.ok());
    Proxy proxy;
    ASSERT_TRUE(proxy.Start());
    Udp forger("127.0.0.1", 0), redirected("127.0.0.1", 0);
    ASSERT_TRUE(redirected.Mark(kMark));
    ASSERT_TRUE(forger.SendTo("127.0.0.1", proxy.port(),
                              Concat(Prefix(kOther), Query(1, {"forged", "test"}))));
    ASSERT_TRUE(Eventually([&] { return proxy.recv().UnmarkedDropped() == 1; }));
    const Bytes query = Query(2, {"real", "test"});
    ASSERT_TRUE(redirected.SendTo("127.0.0.1", proxy.port(), Concat(Prefix(kOther), query)));
    std::optional<Bytes> forwarded = other.Receive();
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(Bytes(forwarded->begin() + 2, forwarded->end()),
              Bytes(query.begin() + 2, query.end()));
    EXPECT_EQ(proxy.recv().UnmarkedDropped(), 1u);
  });
  // The mark is the process's: the tests after this one run without it.
  InNamespace([] {
    FakeRedirectDevice device;
    ASSERT_TRUE(device.ok());
    device.AnswerMark(0);
    ASSERT_TRUE(SendDnsRedirectControl(true, 4, "127.0.0.1", RecvFd::kFirstPort));
    ASSERT_TRUE(SendDnsRedirectControl(false, 4, nullptr, 0));
    ASSERT_EQ(RedirectedQueryMark(), 0u);
  });
}

// A name is outside text: its control characters reach the log escaped.
TEST_F(RecvFdNetworkTest, ANameThatWouldBreakTheLogLineIsLoggedEscaped) {
  InNamespace([] {
    Udp vnic(kVnic, 53);
    // Outlives the proxy, whose loop thread may still log as it stops.
    LogCapture log;
    Proxy proxy;
    ASSERT_TRUE(proxy.Start());
    Udp client("127.0.0.1", 0);
    ASSERT_TRUE(client.SendTo("127.0.0.1", proxy.port(),
                              Concat(Prefix(kOther), Query(9, {"a\x1b[2J\r\nRecvFd::Forged", "test"}))));
    EXPECT_TRUE(Eventually([&] {
      return log.HasPrefix(KORVA_LOG_INFO,
                           "RecvFd::ProcessDnsRequest: domain=a\\x1b[2j\\x0d\\x0arecvfd::forged.test "
                           "action=");
    })) << log.Dump();
  });
}

TEST_F(RecvFdNetworkTest, TwoClientsWithOneIdEachGetTheirOwnAnswer) {
  InNamespace([] {
    Udp vnic(kVnic, 53);
    Proxy proxy;
    ASSERT_TRUE(proxy.Start());
    Udp first("127.0.0.1", 0), second("127.0.0.1", 0);
    const Bytes queryA = Query(42, {"a", "test"}), queryB = Query(42, {"b", "test"});
    ASSERT_TRUE(first.SendTo("127.0.0.1", proxy.port(), Concat(Prefix(kVnic), queryA)));
    ASSERT_TRUE(second.SendTo("127.0.0.1", proxy.port(), Concat(Prefix(kVnic), queryB)));
    sockaddr_storage from{};
    std::optional<Bytes> one = vnic.Receive(std::chrono::seconds(10), &from);
    std::optional<Bytes> two = vnic.Receive();
    ASSERT_TRUE(one && two);
    EXPECT_NE(Bytes(one->begin(), one->begin() + 2), Bytes(two->begin(), two->begin() + 2));
    // Answered in reverse order.
    ASSERT_TRUE(vnic.SendTo(from, AnswerTo(*two)));
    ASSERT_TRUE(vnic.SendTo(from, AnswerTo(*one)));
    EXPECT_EQ(first.Receive(), Concat(Prefix(kVnic), AnswerTo(queryA)));
    EXPECT_EQ(second.Receive(), Concat(Prefix(kVnic), AnswerTo(queryB)));
  });
}

TEST_F(RecvFdNetworkTest, SpoofedMismatchedDuplicateAndLateAnswersAreDropped) {
  InNamespace([] {
    Udp vnic(kVnic, 53), other(kOther, 53);
    Proxy proxy;
    ASSERT_TRUE(proxy.Start());
    Udp client("127.0.0.1", 0);
    const Bytes query = Query(9, {"x", "test"});
    LogCapture log;
    ASSERT_TRUE(client.SendTo("127.0.0.1", proxy.port(), Concat(Prefix(kVnic), query)));
    sockaddr_storage from{};
    std::optional<Bytes> forwarded = vnic.Receive(std::chrono::seconds(10), &from);
    ASSERT_TRUE(forwarded);
    const unsigned id = (*forwarded)[0] << 8 | (*forwarded)[1];
    const std::string mismatch = "RecvFd::OnDnsResponse: response for proxyTxnId=" +
                                 std::to_string(id) + " does not match its request (from ";
    const std::string noPending = "RecvFd::OnDnsResponse: no pending request for proxyTxnId=" +
                                  std::to_string(id) + ", response dropped";

    // From another server (the sender's socket accepts only its server's
    // datagrams, so the spoofer sends as that server with another question).
    Bytes otherQuestion = AnswerTo(*forwarded);
    otherQuestion[13] = 'y';
    ASSERT_TRUE(vnic.SendTo(from, otherQuestion));
    ASSERT_TRUE(Eventually([&] { return log.HasPrefix(KORVA_LOG_WARN, mismatch + kVnic); }))
        << log.Dump();
    ASSERT_TRUE(other.SendTo(from, AnswerTo(*forwarded)));
    EXPECT_FALSE(client.Receive(std::chrono::milliseconds(200)));

    // The real answer still arrives; its duplicate is dropped.
    ASSERT_TRUE(vnic.SendTo(from, AnswerTo(*forwarded)));
    EXPECT_EQ(client.Receive(), Concat(Prefix(kVnic), AnswerTo(query)));
    ASSERT_TRUE(vnic.SendTo(from, AnswerTo(*forwarded)));
    ASSERT_TRUE(Eventually([&] { return log.Has(KORVA_LOG_WARN, noPending); })) << log.Dump();

    // An answer after 30 s finds no request.
    ASSERT_TRUE(client.SendTo("127.0.0.1", proxy.port(), Concat(Prefix(kVnic), query)));
    forwarded = vnic.Receive(std::chrono::seconds(10), &from);
    ASSERT_TRUE(forwarded);
    proxy.Advance(std::chrono::seconds(31));
    log.Clear();
    ASSERT_TRUE(vnic.SendTo(from, AnswerTo(*forwarded)));
    ASSERT_TRUE(Eventually([&] {
      return log.HasPrefix(KORVA_LOG_WARN, "RecvFd::OnDnsResponse: no pending request for");
    })) << log.Dump();
    EXPECT_FALSE(client.Receive(std::chrono::milliseconds(200)));
  });
}

TEST_F(RecvFdNetworkTest, MalformedDatagramsAreDroppedWithTheirLines) {
  InNamespace([] {
    Udp vnic(kVnic, 53);
    Proxy proxy;
    ASSERT_TRUE(proxy.Start());
    const std::string parseFailed = "RecvFd::ProcessDnsRequest: WFP IPv4 metadata parse failed";
    const std::string noDomain = "RecvFd::ProcessDnsRequest: ExtractDomain failed, packet dropped";
    Bytes wrongLength = Prefix(kVnic);
    wrongLength[1] = 20;
    Bytes zeroAddress = Prefix(kVnic);
    zeroAddress[2] = zeroAddress[3] = zeroAddress[4] = zeroAddress[5] = 0;
    Bytes zeroPort = Prefix(kVnic);
    zeroPort[7] = 0;
    Bytes noQuestion = Query(1, {"a"});
    noQuestion[5] = 0;
    Bytes pointer = Query(1, {});
    pointer.insert(pointer.begin() + 12, {0xC0, 0x0C});
    const Bytes body = Query(1, {"a"});
    struct Case {
      const char* name;
      Bytes datagram;
      std::string line;
    } cases[] = {
        {"short", {0, 8, 1}, parseFailed},
        {"zero address", Concat(zeroAddress, body), parseFailed},
        {"zero port", Concat(zeroPort, body), parseFailed},
        {"wrong length", Concat(wrongLength, body), "ParseWfpMetadataV4: size mismatch, expected=8 got=20"},
        {"prefix alone", Prefix(kVnic), "RecvFd::ProcessDnsRequest: payload too short after WFP header"},
        {"no question", Concat(Prefix(kVnic), noQuestion), noDomain},
        {"root name", Concat(Prefix(kVnic), Query(1, {})), noDomain},
        {"compression pointer", Concat(Prefix(kVnic), pointer), noDomain},
    };
    Udp client("127.0.0.1", 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      LogCapture log;
      ASSERT_TRUE(client.SendTo("127.0.0.1", proxy.port(), c.datagram));
      EXPECT_TRUE(Eventually([&] { return log.HasPrefix(KORVA_LOG_WARN, c.line); })) << log.Dump();
    }
    // A datagram over the 4096-byte buffer is dropped whole; the next query
    // is served.
    ASSERT_TRUE(client.SendTo("127.0.0.1", proxy.port(), Concat(Prefix(kVnic), Bytes(5000, 1))));
    ASSERT_TRUE(client.SendTo("127.0.0.1", proxy.port(), Concat(Prefix(kVnic), body)));
    std::optional<Bytes> forwarded = vnic.Receive();
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->size(), body.size());
    EXPECT_FALSE(vnic.Receive(std::chrono::milliseconds(200)));
  });
}

TEST_F(RecvFdNetworkTest, BindsTheNextFreePortAndDegradesWithoutIpv6) {
  InNamespace([] {
    Udp taken("127.0.0.1", RecvFd::kFirstPort);
    ASSERT_TRUE(taken.ok());
    ASSERT_TRUE(RunIp("-6 addr del ::1/128 dev lo"));
    LogCapture log;
    DnsUvLoop loop;
    ASSERT_EQ(loop.Init(), 0);
    RecvFd recv;
    ASSERT_TRUE(recv.Create("127.0.0.1", "::1", &loop));
    std::vector<ListenAddr> addrs = recv.GetListenAddrs();
    ASSERT_EQ(addrs.size(), 1u);
    EXPECT_EQ(addrs[0].addr, "127.0.0.1");
    EXPECT_EQ(addrs[0].port, RecvFd::kFirstPort + 1);
    EXPECT_EQ(addrs[0].family, kFamilyIpv4);
    EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "RecvFd::Create: IPv6 bind failed, IPv4 only (degraded)"));
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "RecvFd::Create: success, ipv4=127.0.0.1:5354 ipv6=:0"));
    recv.Close();
  });
}

TEST(RecvFdTest, WithoutLoopNothingBindsAndVnicAddressesAreChecked) {
  LogCapture log;
  RecvFd recv;
  EXPECT_FALSE(recv.Create("127.0.0.1", "::1", nullptr));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "RecvFd::Create: uvLoop is null"));
  EXPECT_TRUE(recv.GetListenAddrs().empty());
  recv.SetVnicDnsInfo("10.0.0.53");
  for (const std::string bad : {"", "::1", "10.0.0"}) recv.SetVnicDnsInfo(bad);
  EXPECT_EQ(recv.GetVnicDnsInfo(), "10.0.0.53");
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "RecvFd::SetVnicDnsInfo: invalid IPv4 format '::1', ignored"));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "RecvFd::SetVnicDnsInfo: vnicDnsIp is empty, ignored"));
}

}  // namespace
}  // namespace korva::dns
