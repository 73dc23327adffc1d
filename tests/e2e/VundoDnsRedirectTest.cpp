// The DNS redirect device of vundoDrv, as root, in a network namespace and
// a cgroup of the test's own: a fake DNS server on TEST-NET addresses, a
// listener that holds the device connection and answers every query with
// its prefix and 10.9.9.9, and clients in the cgroup (dig, and sockets of
// the test's own) whose queries to port 53 reach the listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_modules/dns/wfp_sdk.h"
#include "platform/DeviceIo.h"
#include "platform/LastError.h"
#include "platform/ScopedFd.h"
#include "support/ChildRun.h"
#include "support/FakeDnsUpstream.h"
#include "support/NetworkNamespace.h"
#include "support/PipedChild.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCgroup.h"
#include "support/VundoDnsDaemon.h"

namespace {

using korva::dns::DnsRedirectArray;

constexpr char kServer4[] = "198.51.100.53";
constexpr char kServer6[] = "2001:db8::53";

// Queries with this id get an answer whose prefix is not theirs.
constexpr uint16_t kWrongPrefixId = 0x6666;

// A query for a.test, type A, class IN, with `id`.
std::vector<uint8_t> Query(uint16_t id) {
  std::vector<uint8_t> q = {uint8_t(id >> 8), uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
                            1, 'a', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
  return q;
}

// The listener the proxy would be: UDP on 127.0.0.1 and ::1, answering
// every datagram with its first `prefix` bytes and an A record 10.9.9.9
// (a query with id kWrongPrefixId: with its prefix's last byte changed).
class PrefixListener {
 public:
  PrefixListener() : wake_(eventfd(0, EFD_CLOEXEC)) {
    v4_ = Bind(AF_INET, &port4_);
    v6_ = Bind(AF_INET6, &port6_);
    thread_ = std::thread([this] { Run(); });
  }
  ~PrefixListener() {
    const uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof(one));
    thread_.join();
  }
  uint16_t port4() const { return port4_; }
  uint16_t port6() const { return port6_; }
  std::vector<std::vector<uint8_t>> prefixes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return prefixes_;
  }
  // The mark each datagram's packet carried (SO_RCVMARK), in order.
  std::vector<uint32_t> marks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return marks_;
  }

 private:
  static ScopedFd Bind(int family, uint16_t* port) {
    ScopedFd fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(*in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof(*in6);
    }
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVMARK, &on, sizeof(on));
    bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return fd;
  }

  void Run() {
    for (;;) {
      pollfd fds[3] = {{wake_.get(), POLLIN, 0}, {v4_.get(), POLLIN, 0}, {v6_.get(), POLLIN, 0}};
      poll(fds, 3, -1);
      if (fds[0].revents) return;
      if (fds[1].revents) Answer(v4_.get(), 8);
      if (fds[2].revents) Answer(v6_.get(), 20);
    }
  }

  void Answer(int fd, size_t prefix) {
    uint8_t buffer[8192];
    sockaddr_storage from{};
    iovec part{buffer, sizeof(buffer)};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint32_t))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(fd, &message, 0);
    const socklen_t length = message.msg_namelen;
    if (got < static_cast<ssize_t>(prefix + 12)) return;
    uint32_t mark = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_MARK) {
        std::memcpy(&mark, CMSG_DATA(c), sizeof(mark));
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      prefixes_.emplace_back(buffer, buffer + prefix);
      marks_.push_back(mark);
    }
    std::vector<uint8_t> answer(buffer, buffer + got);
    uint8_t* dns = answer.data() + prefix;
    if (dns[0] == (kWrongPrefixId >> 8) && dns[1] == (kWrongPrefixId & 0xff)) {
      answer[prefix - 1] ^= 1;
    }
    dns[2] = 0x81;
    dns[3] = 0x80;
    dns[7] = 1;  // one answer
    const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 9, 9, 9};
    answer.insert(answer.end(), record, record + sizeof(record));
    sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
  }

  ScopedFd wake_, v4_, v6_;
  uint16_t port4_ = 0, port6_ = 0;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> prefixes_;
  std::vector<uint32_t> marks_;
  std::thread thread_;
};

// One entry of each family, any address, port 53, to the listener.
DnsRedirectArray Table(const PrefixListener& listener) {
  DnsRedirectArray table{};
  table.v4Count = 1;
  table.v4Entries[0].origPort = htons(53);
  table.v4Entries[0].redirectAddr = htonl(INADDR_LOOPBACK);
  table.v4Entries[0].redirectPort = htons(listener.port4());
  table.v6Count = 1;
  table.v6Entries[0].origPort = htons(53);
  table.v6Entries[0].redirectAddr[15] = 1;
  table.v6Entries[0].redirectPort = htons(listener.port6());
  return table;
}

// The device's code for the table; `mark` gets the mark it answers with.
uint32_t Send(DeviceIo* device, const void* input, uint32_t size, uint32_t* mark = nullptr) {
  uint32_t returned = 0;
  uint32_t answered = 0;
  if (device->Control(korva::dns::kDnsRedirectControlCode, input, size, &answered,
                      sizeof(answered), &returned)) {
    if (mark) *mark = returned == sizeof(answered) ? answered : 0;
    return 0;
  }
  return GetLastError();
}

struct Answer {
  bool ok = false;
  std::string from;  // the source the socket reports, "address#port"
  std::vector<uint8_t> bytes;
};

constexpr size_t kMaxAnswer = 8192;

// In a child process that joins `procs` (a cgroup's process list, or
// nothing), one query to server:53, connected or not, and its answer
// (none after `waitSeconds`). Only system calls after the fork.
Answer QueryFrom(const std::string& procs, int family, const char* server, bool connected,
                 const std::vector<uint8_t>& query = Query(0x4242), int waitSeconds = 5) {
  sockaddr_storage target{};
  socklen_t length;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&target);
    in->sin_family = AF_INET;
    in->sin_port = htons(53);
    inet_pton(AF_INET, server, &in->sin_addr);
    length = sizeof(*in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(53);
    inet_pton(AF_INET6, server, &in6->sin6_addr);
    length = sizeof(*in6);
  }
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    if (!procs.empty()) {
      char self[16];
      const int n = snprintf(self, sizeof(self), "%d", getpid());
      const int fd = open(procs.c_str(), O_WRONLY);
      if (fd < 0 || write(fd, self, n) != n) _exit(2);
      close(fd);
    }
    const int fd = socket(family, SOCK_DGRAM, 0);
    timeval limit{waitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    if (connected) {
      if (connect(fd, reinterpret_cast<sockaddr*>(&target), length) != 0) _exit(3);
      if (send(fd, query.data(), query.size(), 0) < 0) _exit(4);
    } else if (sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&target),
                      length) < 0) {
      _exit(4);
    }
    static uint8_t buffer[kMaxAnswer];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t got =
        recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) _exit(5);
    (void)!write(ends[1], &from, sizeof(from));
    (void)!write(ends[1], buffer, got);
    _exit(0);
  }
  close(ends[1]);
  std::vector<uint8_t> report(sizeof(sockaddr_storage) + kMaxAnswer);
  size_t have = 0;
  for (ssize_t n; (n = read(ends[0], report.data() + have, report.size() - have)) > 0;) have += n;
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Answer answer;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || have < sizeof(sockaddr_storage)) {
    return answer;
  }
  sockaddr_storage from;
  std::memcpy(&from, report.data(), sizeof(from));
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t port;
  if (from.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&from);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    port = ntohs(in->sin_port);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&from);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    port = ntohs(in6->sin6_port);
  }
  answer.ok = true;
  answer.from = std::string(text) + "#" + std::to_string(port);
  answer.bytes.assign(report.begin() + sizeof(sockaddr_storage), report.begin() + have);
  return answer;
}

// In a child process as `uid` (outside the cgroup), one datagram of
// `bytes` straight to 127.0.0.1:`port`; true when it was sent.
bool SendAs(uid_t uid, uint16_t port, const std::vector<uint8_t>& bytes) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(uid) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _exit(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof(to)) == static_cast<ssize_t>(bytes.size())
              ? 0
              : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child process that joins `procs` (or nothing), a TCP connect to
// server:53; the errno it failed with, 0 when it connected.
int TcpConnectErrorFrom(const std::string& procs, const char* server) {
  const pid_t child = fork();
  if (child == 0) {
    if (!procs.empty()) {
      char self[16];
      const int n = snprintf(self, sizeof(self), "%d", getpid());
      const int fd = open(procs.c_str(), O_WRONLY);
      if (fd < 0 || write(fd, self, n) != n) _exit(200);
      close(fd);
    }
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    inet_pton(AF_INET, server, &to.sin_addr);
    _exit(connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the answer is the listener's (it carries 10.9.9.9).
bool FromListener(const Answer& answer) {
  const uint8_t address[] = {10, 9, 9, 9};
  return answer.ok && answer.bytes.size() >= 4 &&
         std::memcmp(answer.bytes.data() + answer.bytes.size() - 4, address, 4) == 0;
}

// dig from a process of the cgroup; its output.
std::string Dig(const std::string& procs, const std::string& server) {
  ChildRun dig({"/bin/sh", "-c",
                "echo $$ > " + procs + " && exec dig +time=3 +tries=1 @" + server + " a.test"});
  return dig.Output();
}

std::vector<uint8_t> Prefix4() {
  return {0, 8, 198, 51, 100, 53, 0, 53};
}

std::vector<uint8_t> Prefix6() {
  std::vector<uint8_t> prefix = {0, 20, 0x20, 0x01, 0x0d, 0xb8};
  prefix.resize(18, 0);
  prefix[17] = 0x53;
  prefix.push_back(0);
  prefix.push_back(53);
  return prefix;
}

// The programs on the way out of this namespace's loopback interface
// (the tcx egress hook, 47).
uint32_t LoopbackEgressPrograms() {
  uint32_t list[8];
  uint32_t count = 8;
  uint32_t flags = 0;
  if (bpf_prog_query(static_cast<int>(if_nametoindex("lo")), static_cast<bpf_attach_type>(47), 0,
                     &flags, list, &count) != 0) {
    return 0;
  }
  return count;
}

// vundoDrv on the test's cgroup, its loopback program in this namespace.
std::unique_ptr<PipedChild> StartDaemon(const std::string& cgroup) {
  std::string output;
  std::unique_ptr<PipedChild> daemon = StartVundoDnsDaemon(cgroup, {}, &output);
  if (!daemon) ADD_FAILURE() << output;
  return daemon;
}

class VundoDnsRedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_ROOT("the DNS redirect");
    ASSERT_FALSE(cgroup_.path().empty()) << "no cgroup v2 mount to make a test cgroup in";
  }

  TestCgroup cgroup_{"korva-dns"};
  TempDir temp_;
  ScopedRuntimeFolders folders_{temp_.path()};
};

TEST_F(VundoDnsRedirectTest, QueriesOfTheCgroupReachTheListenerWithTheirPrefix) {
  bool ran = RunInNetworkNamespace([&] {
    ASSERT_TRUE(RunIp("addr add 198.51.100.53/32 dev lo"));
    ASSERT_TRUE(RunIp("addr add 2001:db8::53/128 dev lo nodad"));
    FakeDnsUpstream upstream({kServer4, kServer6});
    ASSERT_TRUE(upstream.ok());
    std::unique_ptr<PipedChild> daemon = StartDaemon(cgroup_.path());
    ASSERT_NE(daemon, nullptr);
    PrefixListener listener;
    const std::string procs = cgroup_.procs();

    std::unique_ptr<DeviceIo> device = DeviceIo::Open(korva::dns::kDnsRedirectDevicePath);
    ASSERT_NE(device, nullptr);
    DnsRedirectArray table = Table(listener);
    ASSERT_EQ(Send(device.get(), &table, sizeof(table)), 0u);

    // dig over IPv4 and IPv6: the listener's answer, read as the server's.
    std::string out = Dig(procs, kServer4);
    EXPECT_NE(out.find("10.9.9.9"), std::string::npos) << out;
    EXPECT_NE(out.find("SERVER: 198.51.100.53#53"), std::string::npos) << out;
    out = Dig(procs, kServer6);
    EXPECT_NE(out.find("10.9.9.9"), std::string::npos) << out;
    EXPECT_NE(out.find("SERVER: 2001:db8::53#53"), std::string::npos) << out;
    std::vector<std::vector<uint8_t>> prefixes = listener.prefixes();
    ASSERT_EQ(prefixes.size(), 2u);
    EXPECT_EQ(prefixes[0], Prefix4());
    EXPECT_EQ(prefixes[1], Prefix6());

    // Unconnected and connected sockets, each family.
    for (bool connected : {false, true}) {
      Answer a4 = QueryFrom(procs, AF_INET, kServer4, connected);
      EXPECT_TRUE(FromListener(a4)) << connected;
      if (!connected) {
        EXPECT_EQ(a4.from, "198.51.100.53#53");
      }
      Answer a6 = QueryFrom(procs, AF_INET6, kServer6, connected);
      EXPECT_TRUE(FromListener(a6)) << connected;
      if (!connected) {
        EXPECT_EQ(a6.from, "2001:db8::53#53");
      }
    }
    EXPECT_EQ(upstream.Queries(kServer4), 0u);
    EXPECT_EQ(upstream.Queries(kServer6), 0u);

    // Outside the cgroup nothing is redirected.
    Answer outside = QueryFrom("", AF_INET, kServer4, false);
    EXPECT_TRUE(outside.ok && !FromListener(outside));
    EXPECT_EQ(upstream.Queries(kServer4), 1u);

    // Refused tables change nothing.
    std::vector<uint8_t> shortTable(sizeof(table) - 1);
    EXPECT_EQ(Send(device.get(), shortTable.data(), shortTable.size()), ERROR_INVALID_PARAMETER);
    DnsRedirectArray tooMany = table;
    tooMany.v4Count = 33;
    EXPECT_EQ(Send(device.get(), &tooMany, sizeof(tooMany)), ERROR_INVALID_PARAMETER);
    DnsRedirectArray offMachine = table;
    inet_pton(AF_INET, "192.0.2.1", &offMachine.v4Entries[0].redirectAddr);
    EXPECT_EQ(Send(device.get(), &offMachine, sizeof(offMachine)), ERROR_INVALID_PARAMETER);
    uint32_t returned = 0;
    EXPECT_FALSE(device->Control(0x9C40E064, &table, sizeof(table), nullptr, 0, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(FromListener(QueryFrom(procs, AF_INET, kServer4, false)));

    // The empty table: straight to the server.
    DnsRedirectArray empty{};
    ASSERT_EQ(Send(device.get(), &empty, sizeof(empty)), 0u);
    Answer direct = QueryFrom(procs, AF_INET, kServer4, false);
    EXPECT_TRUE(direct.ok && !FromListener(direct));
    EXPECT_EQ(upstream.Queries(kServer4), 2u);

    // The close of the device connection takes its rules.
    ASSERT_EQ(Send(device.get(), &table, sizeof(table)), 0u);
    EXPECT_TRUE(FromListener(QueryFrom(procs, AF_INET6, kServer6, true)));
    device.reset();
    for (int i = 0; i < 100 && upstream.Queries(kServer4) < 3; ++i) {
      Answer after = QueryFrom(procs, AF_INET, kServer4, false);
      EXPECT_TRUE(after.ok);
      if (FromListener(after)) usleep(20000);  // the close is still on its way
    }
    EXPECT_EQ(upstream.Queries(kServer4), 3u);
  });
  ASSERT_TRUE(ran);
}

// Only the device can make a query the listener serves: every query it
// redirects carries the mark it answered the table with, while a datagram
// another account sends the listener itself, prefix and all, carries none
// (the DNS proxy drops it). A TCP connect of the cgroup to a redirected
// server is refused, so DNS over TCP cannot go around the listener.
TEST_F(VundoDnsRedirectTest, RedirectedQueriesCarryTheDevicesMarkAndTcpToTheServerIsRefused) {
  bool ran = RunInNetworkNamespace([&] {
    ASSERT_TRUE(RunIp("addr add 198.51.100.53/32 dev lo"));
    FakeDnsUpstream upstream({kServer4});
    ASSERT_TRUE(upstream.ok());
    std::unique_ptr<PipedChild> daemon = StartDaemon(cgroup_.path());
    ASSERT_NE(daemon, nullptr);
    PrefixListener listener;
    const std::string procs = cgroup_.procs();
    std::unique_ptr<DeviceIo> device = DeviceIo::Open(korva::dns::kDnsRedirectDevicePath);
    ASSERT_NE(device, nullptr);
    DnsRedirectArray table = Table(listener);
    uint32_t mark = 0;
    ASSERT_EQ(Send(device.get(), &table, sizeof(table), &mark), 0u);
    EXPECT_NE(mark, 0u);

    EXPECT_TRUE(FromListener(QueryFrom(procs, AF_INET, kServer4, false)));
    std::vector<uint8_t> forged = Prefix4();
    const std::vector<uint8_t> query = Query(0x4343);
    forged.insert(forged.end(), query.begin(), query.end());
    ASSERT_TRUE(SendAs(65534, listener.port4(), forged));
    ASSERT_TRUE(SendAs(0, listener.port4(), forged));
    for (int i = 0; i < 100 && listener.marks().size() < 3; ++i) usleep(20000);
    EXPECT_EQ(listener.marks(), (std::vector<uint32_t>{mark, 0, 0}));

    EXPECT_EQ(TcpConnectErrorFrom(procs, kServer4), EPERM);
    // Outside the cgroup TCP to port 53 is left alone (nothing listens).
    EXPECT_EQ(TcpConnectErrorFrom("", kServer4), ECONNREFUSED);
  });
  ASSERT_TRUE(ran);
}

// Datagrams of several hundred to thousands of bytes gain and lose the
// prefix on the way with every byte in its place; an answer behind another
// prefix never reaches the client.
TEST_F(VundoDnsRedirectTest, LongDatagramsKeepEveryByteAndAWrongPrefixIsDropped) {
  bool ran = RunInNetworkNamespace([&] {
    ASSERT_TRUE(RunIp("addr add 198.51.100.53/32 dev lo"));
    ASSERT_TRUE(RunIp("addr add 2001:db8::53/128 dev lo nodad"));
    std::unique_ptr<PipedChild> daemon = StartDaemon(cgroup_.path());
    ASSERT_NE(daemon, nullptr);
    PrefixListener listener;
    const std::string procs = cgroup_.procs();
    std::unique_ptr<DeviceIo> device = DeviceIo::Open(korva::dns::kDnsRedirectDevicePath);
    ASSERT_NE(device, nullptr);
    DnsRedirectArray table = Table(listener);
    ASSERT_EQ(Send(device.get(), &table, sizeof(table)), 0u);

    struct Case {
      int family;
      const char* server;
      size_t size;
    };
    for (const Case& c : {Case{AF_INET, kServer4, 255}, Case{AF_INET, kServer4, 1500},
                          Case{AF_INET, kServer4, 4000}, Case{AF_INET6, kServer6, 257},
                          Case{AF_INET6, kServer6, 3001}}) {
      // The question, then bytes that tell their position.
      std::vector<uint8_t> query = Query(0x4343);
      for (size_t i = query.size(); i < c.size; ++i) query.push_back(static_cast<uint8_t>(i * 7));
      Answer answer = QueryFrom(procs, c.family, c.server, false, query);
      ASSERT_TRUE(FromListener(answer)) << c.server << " " << c.size;
      ASSERT_EQ(answer.bytes.size(), c.size + 16) << c.size;
      std::vector<uint8_t> expected = query;
      expected[2] = 0x81;
      expected[3] = 0x80;
      expected[7] = 1;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), answer.bytes.begin())) << c.size;
      EXPECT_EQ(answer.from, std::string(c.server) + "#53");
    }

    for (int family : {AF_INET, AF_INET6}) {
      const char* server = family == AF_INET ? kServer4 : kServer6;
      EXPECT_FALSE(QueryFrom(procs, family, server, false, Query(kWrongPrefixId), 1).ok);
      EXPECT_TRUE(FromListener(QueryFrom(procs, family, server, true)));
    }
    EXPECT_EQ(listener.prefixes().size(), 9u);
  });
  ASSERT_TRUE(ran);
}

TEST_F(VundoDnsRedirectTest, TheHolderGoesStraightAndAKilledDaemonLeavesNothing) {
  bool ran = RunInNetworkNamespace([&] {
    ASSERT_TRUE(RunIp("addr add 198.51.100.53/32 dev lo"));
    FakeDnsUpstream upstream({kServer4});
    ASSERT_TRUE(upstream.ok());
    std::unique_ptr<PipedChild> daemon = StartDaemon(cgroup_.path());
    ASSERT_NE(daemon, nullptr);
    PrefixListener listener;
    const std::string procs = cgroup_.procs();

    // The device holder, itself in the cgroup, reaches the server directly.
    {
      const std::string self = std::to_string(getpid());
      ScopedFd join(open(procs.c_str(), O_WRONLY));
      ASSERT_EQ(write(join.get(), self.data(), self.size()), static_cast<ssize_t>(self.size()));
    }
    ASSERT_TRUE(korva::dns::WfpDriverConnect());
    ASSERT_TRUE(korva::dns::SendDnsRedirectControl(true, 4, "127.0.0.1", listener.port4()));
    Answer own = QueryFrom("", AF_INET, kServer4, false);  // a child: not the holder
    EXPECT_TRUE(FromListener(own));
    ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    inet_pton(AF_INET, kServer4, &server.sin_addr);
    const std::vector<uint8_t> query = Query(7);
    ASSERT_EQ(sendto(fd.get(), query.data(), query.size(), 0,
                     reinterpret_cast<sockaddr*>(&server), sizeof(server)),
              static_cast<ssize_t>(query.size()));
    uint8_t buffer[512];
    timeval limit{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    EXPECT_GT(recv(fd.get(), buffer, sizeof(buffer), 0), 0);
    EXPECT_EQ(upstream.Queries(kServer4), 1u);
    // Back to the parent cgroup before the test's cgroup goes.
    {
      const std::string self = std::to_string(getpid());
      ScopedFd leave(open((Cgroup2Mount() + "/cgroup.procs").c_str(), O_WRONLY));
      EXPECT_EQ(write(leave.get(), self.data(), self.size()), static_cast<ssize_t>(self.size()));
    }

    // A root peer only: another user cannot reach the device.
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      const int sock = socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = *DeviceIo::SocketPath(korva::dns::kDnsRedirectDevicePath);
      std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
      if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(0);
      uint32_t code = korva::dns::kDnsRedirectControlCode;
      (void)!send(sock, &code, sizeof(code), MSG_NOSIGNAL);
      uint32_t answer;
      _exit(recv(sock, &answer, sizeof(answer), 0) > 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(korva::dns::SendDnsRedirectControl(false, 4, nullptr, 0));
    EXPECT_FALSE(korva::dns::WfpDriverIsConnected());
    Answer disabled = QueryFrom(procs, AF_INET, kServer4, false);
    EXPECT_TRUE(disabled.ok && !FromListener(disabled));

    ASSERT_TRUE(korva::dns::WfpDriverConnect());
    ASSERT_TRUE(korva::dns::SendDnsRedirectControl(true, 4, "127.0.0.1", listener.port4()));
    EXPECT_TRUE(FromListener(QueryFrom(procs, AF_INET, kServer4, true)));

    // SIGKILL: nothing stays attached, and queries go straight again.
    const std::initializer_list<bpf_attach_type> types = {
        BPF_CGROUP_UDP4_SENDMSG, BPF_CGROUP_UDP6_SENDMSG, BPF_CGROUP_UDP4_RECVMSG,
        BPF_CGROUP_UDP6_RECVMSG, BPF_CGROUP_INET4_CONNECT, BPF_CGROUP_INET6_CONNECT,
        BPF_CGROUP_INET_EGRESS};
    EXPECT_GE(AttachedPrograms(cgroup_.path(), types).size(), 7u);
    EXPECT_EQ(LoopbackEgressPrograms(), 1u);
    kill(daemon->pid(), SIGKILL);
    daemon->WaitForExit();
    for (int i = 0; i < 500 && (!AttachedPrograms(cgroup_.path(), types).empty() ||
                                LoopbackEgressPrograms() != 0);
         ++i) {
      usleep(10000);
    }
    EXPECT_TRUE(AttachedPrograms(cgroup_.path(), types).empty());
    EXPECT_EQ(LoopbackEgressPrograms(), 0u);
    const std::string out = Dig(procs, kServer4);
    EXPECT_EQ(out.find("10.9.9.9"), std::string::npos) << out;
    EXPECT_NE(out.find("SERVER: 198.51.100.53#53"), std::string::npos) << out;
    korva::dns::WfpDriverDisconnect();
  });
  ASSERT_TRUE(ran);
}

}  // namespace
