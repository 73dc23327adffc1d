#include "send_fd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/FakeDnsUpstream.h"
#include "support/ForeignUdpBind.h"
#include "support/LogCapture.h"
#include "support/NetworkNamespace.h"
#include "uv/dns_uv_loop.h"

namespace korva::dns {
namespace {

const std::string kUpstream = "198.51.100.53";
const std::string kUpstreamV6 = "2001:db8::53";
const std::string kSpoofer = "198.51.100.54";
constexpr int64_t kSecond = 1'000'000'000;

// A 17-byte query for "a", type A, with transaction id 0x1234.
std::vector<uint8_t> Query() {
  return {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0, 1};
}

DnsPacket Packet(const std::vector<uint8_t>& bytes) { return {bytes, bytes.size()}; }

// A 12-byte header with the given third byte (QR and opcode bits).
std::vector<uint8_t> Header(uint8_t flags) { return {0xAB, 0xCD, flags, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }


// A sender on a running loop, with the test's clock; collects the answers
// its callback receives.
class SenderRig {
 public:
  struct Answer {
    DnsPacket packet;
    DnsResponseSource source;
  };

  explicit SenderRig(size_t maxPool = SendFd::kDefaultMaxPoolSize)
      : sender_(maxPool, [this] { return now_.load(); }) {}
  ~SenderRig() { Stop(); }

  bool Start(const std::string& vnic = kUpstream, const std::string& vnicV6 = "",
             bool withCallback = true) {
    loop_ = std::make_unique<DnsUvLoop>();
    if (loop_->Init() != 0) return false;
    if (withCallback) {
      sender_.SetResponseCallback([this](const DnsPacket& packet, const DnsResponseSource& from) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back({packet, from});
      });
    }
    if (!sender_.Create(vnic, vnicV6, loop_.get())) return false;
    return loop_->StartLoopThread() == 0;
  }
  void Stop() {
    if (!loop_) return;
    loop_->StopLoopThread();
    sender_.Close();
    loop_.reset();
  }

  // Runs `work` on the loop thread and waits for it.
  template <typename Work>
  auto OnLoop(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    loop_->PostTask([&task] { task(); });
    return result.get();
  }
  bool Send(const std::string& addr, int32_t family, const std::vector<uint8_t>& bytes = Query()) {
    return OnLoop([&] { return sender_.SendToDns(Packet(bytes), {addr, family}); });
  }
  size_t PoolSize() {
    return OnLoop([&] { return sender_.PoolSize(); });
  }
  bool WaitAnswers(size_t count) {
    return Eventually([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return answers_.size() >= count;
    });
  }
  std::vector<Answer> answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

  SendFd& sender() { return sender_; }
  void SetClock(int64_t ns) { now_ = ns; }

 private:
  std::atomic<int64_t> now_{0};
  SendFd sender_;
  std::unique_ptr<DnsUvLoop> loop_;
  std::mutex mutex_;
  std::vector<Answer> answers_;
};

// Runs `body` in a network namespace of its own whose loopback carries the
// upstream's and the spoofer's test addresses.
void InNamespace(const std::function<void()>& body) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    ASSERT_TRUE(RunIp("addr add " + kUpstream + "/24 dev lo"));
    ASSERT_TRUE(RunIp("addr add " + kSpoofer + "/24 dev lo"));
    ASSERT_TRUE(RunIp("-6 addr add " + kUpstreamV6 + "/64 dev lo nodad"));
    ASSERT_TRUE(WaitUntilLocallyDeliverable(kUpstreamV6));
    body();
  }));
}

class SendFdNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  }
};

const char kCreatedPrefix[] = "SendFd::GetOrCreateSocketForTarget: created socket for targetAddr=";

size_t CreatedLines(const LogCapture& log) {
  size_t count = 0;
  for (const LogCapture::Line& line : log.lines()) {
    count += line.message.rfind(kCreatedPrefix, 0) == 0;
  }
  return count;
}

TEST_F(SendFdNetworkTest, TwoSendsToOneAddressShareOneSocket) {
  InNamespace([] {
    FakeDnsUpstream upstream({kUpstream});
    ASSERT_TRUE(upstream.ok());
    LogCapture log;
    SenderRig rig;
    ASSERT_TRUE(rig.Start("10.0.0.53"));
    EXPECT_TRUE(rig.Send(kUpstream, kFamilyIpv4));
    EXPECT_TRUE(rig.Send(kUpstream, kFamilyIpv4));
    ASSERT_TRUE(rig.WaitAnswers(2));
    EXPECT_EQ(CreatedLines(log), 1u) << log.Dump();
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string(kCreatedPrefix) + kUpstream +
                                            ", isVnic=0, poolSize=1"));
    EXPECT_EQ(rig.PoolSize(), 1u);
    EXPECT_EQ(rig.answers()[0].packet.length, Query().size());
    EXPECT_EQ(rig.answers()[0].source.targetAddr, kUpstream);
  });
}

// The answers' port is the sender's own: another user binding it with
// address and port reuse (to take the answers) is refused.
TEST_F(SendFdNetworkTest, AnotherUserCannotBindTheUpstreamSocketsPort) {
  InNamespace([] {
    FakeDnsUpstream upstream({kUpstream, kUpstreamV6});
    ASSERT_TRUE(upstream.ok());
    SenderRig rig;
    ASSERT_TRUE(rig.Start());
    for (const auto& [address, family] :
         {std::pair{kUpstream, kFamilyIpv4}, std::pair{kUpstreamV6, kFamilyIpv6}}) {
      SCOPED_TRACE(address);
      ASSERT_TRUE(rig.Send(address, family));
      std::optional<sockaddr_storage> source = upstream.WaitQuerySource(address);
      ASSERT_TRUE(source);
      // The sender's socket is bound to every address of its family.
      sockaddr_storage any{};
      any.ss_family = source->ss_family;
      if (any.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(any).sin_port =
            reinterpret_cast<const sockaddr_in&>(*source).sin_port;
      } else {
        reinterpret_cast<sockaddr_in6&>(any).sin6_port =
            reinterpret_cast<const sockaddr_in6&>(*source).sin6_port;
      }
      EXPECT_FALSE(OtherUserBindsUdp(any));
    }
  });
}

TEST_F(SendFdNetworkTest, BothVnicAddressesAreMarkedVnic) {
  InNamespace([] {
    FakeDnsUpstream upstream({kUpstream, kUpstreamV6});
    ASSERT_TRUE(upstream.ok());
    LogCapture log;
    SenderRig rig;
    ASSERT_TRUE(rig.Start(kUpstream, kUpstreamV6));
    EXPECT_TRUE(rig.Send(kUpstream, kFamilyIpv4));
    ASSERT_TRUE(rig.WaitAnswers(1));
    EXPECT_TRUE(rig.Send(kUpstreamV6, kFamilyIpv6));
    ASSERT_TRUE(rig.WaitAnswers(2));
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string(kCreatedPrefix) + kUpstream +
                                            ", isVnic=1, poolSize=1"));
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string(kCreatedPrefix) + kUpstreamV6 +
                                            ", isVnic=1, poolSize=2"));
    for (const SenderRig::Answer& answer : rig.answers()) EXPECT_TRUE(answer.source.isVnic);
    EXPECT_EQ(rig.answers()[1].source.family, kFamilyIpv6);
  });
}

TEST_F(SendFdNetworkTest, DatagramsThatAreNoAnswerOfTheServerAreDropped) {
  InNamespace([] {
    FakeDnsUpstream upstream({kUpstream});
    ASSERT_TRUE(upstream.ok());
    upstream.SetAnswering(false);
    int spoofer = FakeDnsUpstream::BindUdp(kSpoofer, 53);
    int wrongPort = FakeDnsUpstream::BindUdp(kUpstream, 5353);
    ASSERT_GE(spoofer, 0);
    ASSERT_GE(wrongPort, 0);
    LogCapture log;
    SenderRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.Send(kUpstream, kFamilyIpv4));
    std::optional<sockaddr_storage> sender = upstream.WaitQuerySource(kUpstream);
    ASSERT_TRUE(sender);

    const std::vector<uint8_t> answer = Header(0x80);
    EXPECT_TRUE(upstream.SendFrom(kUpstream, std::vector<uint8_t>(11, 0x80), *sender));
    EXPECT_TRUE(upstream.SendFrom(kUpstream, Header(0x00), *sender));         // QR clear
    EXPECT_TRUE(upstream.SendFrom(kUpstream, Header(0x80 | 0x10), *sender));  // opcode 2
    EXPECT_TRUE(FakeDnsUpstream::SendTo(spoofer, answer, *sender));           // wrong address
    EXPECT_TRUE(FakeDnsUpstream::SendTo(wrongPort, answer, *sender));         // wrong port
    EXPECT_TRUE(upstream.SendFrom(kUpstream, answer, *sender));
    ASSERT_TRUE(rig.WaitAnswers(1));

    EXPECT_EQ(log.Count(KORVA_LOG_WARN, "SendFd::OnDnsReadable: invalid DNS response, length=11, dropped"), 1u);
    EXPECT_EQ(log.Count(KORVA_LOG_WARN, "SendFd::OnDnsReadable: invalid DNS response, length=12, dropped"), 4u)
        << log.Dump();
    ASSERT_EQ(rig.answers().size(), 1u);
    EXPECT_EQ(rig.answers()[0].packet.length, 12u);
    EXPECT_EQ(rig.answers()[0].packet.data, answer);
    close(spoofer);
    close(wrongPort);
  });
}

TEST_F(SendFdNetworkTest, AnOversizeDatagramIsNotDeliveredAndTheNextAnswerIs) {
  InNamespace([] {
    FakeDnsUpstream upstream({kUpstream});
    ASSERT_TRUE(upstream.ok());
    upstream.SetAnswering(false);
    SenderRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.Send(kUpstream, kFamilyIpv4));
    std::optional<sockaddr_storage> sender = upstream.WaitQuerySource(kUpstream);
    ASSERT_TRUE(sender);
    std::vector<uint8_t> oversize = Header(0x80);
    oversize.resize(4097, 0);
    EXPECT_TRUE(upstream.SendFrom(kUpstream, oversize, *sender));
    EXPECT_TRUE(upstream.SendFrom(kUpstream, Header(0x80), *sender));
    ASSERT_TRUE(rig.WaitAnswers(1));
    ASSERT_EQ(rig.answers().size(), 1u);
    EXPECT_EQ(rig.answers()[0].packet.length, 12u);
  });
}

TEST_F(SendFdNetworkTest, WithoutACallbackAnswersAreLoggedAndDropped) {
  InNamespace([] {
    FakeDnsUpstream upstream({kUpstream});
    ASSERT_TRUE(upstream.ok());
    LogCapture log;
    const std::string logged = "SendFd::OnDnsReadable: response 17 bytes, targetAddr=" +
                               kUpstream + ", isVnic=1, respTxnId=4660, addrFamily=2";
    SenderRig rig;
    ASSERT_TRUE(rig.Start(kUpstream, "", /*withCallback=*/false));
    ASSERT_TRUE(rig.Send(kUpstream, kFamilyIpv4));
    ASSERT_TRUE(Eventually([&] { return log.Has(KORVA_LOG_INFO, logged); })) << log.Dump();
    EXPECT_TRUE(rig.answers().empty());

    // A callback dropped by Close stays dropped after the next Create.
    SenderRig second;
    ASSERT_TRUE(second.Start());
    second.Stop();
    log.Clear();
    ASSERT_TRUE(second.Start(kUpstream, "", /*withCallback=*/false));
    ASSERT_TRUE(second.Send(kUpstream, kFamilyIpv4));
    ASSERT_TRUE(Eventually([&] { return log.Has(KORVA_LOG_INFO, logged); })) << log.Dump();
    EXPECT_TRUE(second.answers().empty());
    EXPECT_FALSE(log.Has(KORVA_LOG_DEBUG, "SendFd::OnDnsReadable: invoking response callback"));
  });
}

TEST_F(SendFdNetworkTest, AnEntryIdleForAMinuteAgesOut) {
  InNamespace([] {
    FakeDnsUpstream upstream({kUpstream});
    LogCapture log;
    SenderRig rig;
    ASSERT_TRUE(rig.Start());
    rig.SetClock(5 * kSecond);
    ASSERT_TRUE(rig.Send(kUpstream, kFamilyIpv4));
    rig.SetClock(64 * kSecond);  // idle 59 s
    rig.OnLoop([&] { rig.sender().OnAgingTimer(); });
    EXPECT_EQ(rig.PoolSize(), 1u);
    rig.SetClock(65 * kSecond);  // idle 60 s
    rig.OnLoop([&] { rig.sender().OnAgingTimer(); });
    EXPECT_EQ(rig.PoolSize(), 0u);
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "SendFd::OnAgingTimer: aging out socket targetAddr=" +
                                            kUpstream + ", idle=60000ms"));
  });
}

TEST_F(SendFdNetworkTest, AFailedSendRemovesTheEntryAndTheNextSendMakesANewSocket) {
  InNamespace([] {
    LogCapture log;
    SenderRig rig;
    ASSERT_TRUE(rig.Start());
    const std::string unroutable = "203.0.113.1";
    EXPECT_FALSE(rig.Send(unroutable, kFamilyIpv4));
    EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "SendFd::SendToDns: sendto failed, closing socket for target=" +
                                            unroutable + ", will retry on next request"));
    EXPECT_TRUE(log.HasPrefix(KORVA_LOG_WARN, "SendFd::BuildDestAndSend: sendto failed, target=" + unroutable));
    EXPECT_EQ(rig.PoolSize(), 0u);
    EXPECT_FALSE(rig.Send(unroutable, kFamilyIpv4));
    EXPECT_EQ(CreatedLines(log), 2u);
  });
}

TEST_F(SendFdNetworkTest, InvalidTargetsCreateNoSocket) {
  InNamespace([] {
    LogCapture log;
    SenderRig rig;
    ASSERT_TRUE(rig.Start());
    EXPECT_FALSE(rig.Send(kUpstream, kFamilyIpv6));
    EXPECT_FALSE(rig.Send(kUpstream, 5));
    EXPECT_FALSE(rig.Send("", kFamilyIpv4));
    EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "SendFd::SendToDns: invalid target addr '" + kUpstream + "'"));
    EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "SendFd::SendToDns: invalid target addr ''"));
    EXPECT_EQ(log.Count(KORVA_LOG_WARN, "SendFd::SendToDns: invalid target addr '" + kUpstream + "'"), 2u);
    EXPECT_EQ(CreatedLines(log), 0u);
    EXPECT_EQ(rig.PoolSize(), 0u);
  });
}

// The pool holds at most 256 sockets: the 257th server closes the socket
// idle longest first.
TEST_F(SendFdNetworkTest, TheCapClosesTheEntryIdleLongest) {
  InNamespace([] {
    auto target = [](int i) {
      return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    };
    SenderRig rig;
    ASSERT_TRUE(rig.Start());
    for (int i = 0; i < 256; ++i) {
      rig.SetClock(i * kSecond);
      ASSERT_TRUE(rig.Send(target(i), kFamilyIpv4)) << target(i);
    }
    rig.SetClock(300 * kSecond);
    ASSERT_TRUE(rig.Send(target(0), kFamilyIpv4));  // target(1) is now idle longest
    LogCapture log;
    rig.SetClock(301 * kSecond);
    ASSERT_TRUE(rig.Send(target(256), kFamilyIpv4));
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                        "SendFd::GetOrCreateSocketForTarget: pool full (max=256), closing idlest "
                        "socket targetAddr=" + target(1) + ", idle=300000ms"))
        << log.Dump();
    EXPECT_EQ(rig.PoolSize(), 256u);
    log.Clear();
    ASSERT_TRUE(rig.Send(target(0), kFamilyIpv4));
    EXPECT_EQ(CreatedLines(log), 0u);
    ASSERT_TRUE(rig.Send(target(1), kFamilyIpv4));
    EXPECT_EQ(CreatedLines(log), 1u);
  });
}

// Without a network: the guards before any socket is made.
TEST(SendFdTest, GuardsBeforeAnySocket) {
  LogCapture log;
  SendFd sender;
  sender.Close();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(sender.Create("", "", nullptr));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SendFd::Create: vnicDnsIp is empty"));
  EXPECT_FALSE(sender.SendToDns(Packet(Query()), {kUpstream, kFamilyIpv4}));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "SendFd::SendToDns: not created"));
  ASSERT_TRUE(sender.Create("10.0.0.53", "", nullptr));
  EXPECT_FALSE(sender.SendToDns(DnsPacket{}, {kUpstream, kFamilyIpv4}));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "SendFd::SendToDns: empty packet data"));
  EXPECT_EQ(sender.PoolSize(), 0u);
}

}  // namespace
}  // namespace korva::dns
