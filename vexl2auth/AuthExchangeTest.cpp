#include "vexl2auth/AuthExchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/ScopedFd.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

ScopedFd LoopbackUdp() {
  ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address.sin_port;
}

// A gateway on loopback that answers one request with what the script
// makes of it (no answer when the script gives nothing), from its own port
// or from another one.
class ScriptedGateway {
 public:
  using Script = std::function<Bytes(const Bytes& request)>;
  ScriptedGateway(Script script, bool from_other_port = false)
      : thread_([this, script, from_other_port] {
          pollfd ready{socket_.get(), POLLIN, 0};
          if (poll(&ready, 1, 10000) != 1) return;
          Bytes request(64);
          sockaddr_in peer{};
          socklen_t length = sizeof(peer);
          const ssize_t got = recvfrom(socket_.get(), request.data(), request.size(), 0,
                                       reinterpret_cast<sockaddr*>(&peer), &length);
          request.resize(got < 0 ? 0 : got);
          received_ = request;
          const Bytes reply = script(request);
          if (reply.empty()) return;
          const int from = from_other_port ? other_.get() : socket_.get();
          sendto(from, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
        }) {}
  ~ScriptedGateway() { thread_.join(); }

  uint16_t port() const { return port_; }
  const Bytes& received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  ScopedFd socket_ = LoopbackUdp();
  ScopedFd other_ = LoopbackUdp();
  uint16_t port_ = PortOf(socket_.get());
  Bytes received_;
  std::thread thread_;
};

// The reply that echoes the request, with `result`.
Bytes Echo(const Bytes& request, uint32_t result) {
  Bytes reply(request.begin(), request.begin() + 8);
  const uint32_t wire = htonl(result);
  reply.resize(12);
  std::memcpy(reply.data() + 8, &wire, 4);
  return reply;
}

int32_t Ask(const ScriptedGateway& gateway) {
  return AuthExchange::Request(0, htonl(INADDR_LOOPBACK), gateway.port(), 7, 9);
}

}  // namespace

TEST(AuthExchangeTest, SendsAnEightByteRequestAndReportsEachReplyFault) {
  struct Case {
    const char* name;
    ScriptedGateway::Script script;
    bool from_other_port;
    int32_t expected;
  };
  const Case cases[] = {
      {"result 1", [](const Bytes& r) { return Echo(r, 1); }, false, 1},
      {"result 0", [](const Bytes& r) { return Echo(r, 0); }, false, 0},
      {"negative result", [](const Bytes& r) { return Echo(r, 0x80000000u); }, false, -10},
      {"wrong id",
       [](const Bytes& r) {
         Bytes reply = Echo(r, 1);
         reply[3] ^= 0xFF;
         return reply;
       },
       false, -8},
      {"wrong echoed value",
       [](const Bytes& r) {
         Bytes reply = Echo(r, 1);
         reply[7] ^= 0xFF;
         return reply;
       },
       false, -9},
      {"11-byte reply",
       [](const Bytes& r) {
         Bytes reply = Echo(r, 1);
         reply.resize(11);
         return reply;
       },
       false, -7},
      {"13-byte reply",
       [](const Bytes& r) {
         Bytes reply = Echo(r, 1);
         reply.push_back(0);
         return reply;
       },
       false, -6},
      {"reply from another port", [](const Bytes& r) { return Echo(r, 1); }, true, -8},
  };
  for (const Case& c : cases) {
    ScriptedGateway gateway(c.script, c.from_other_port);
    EXPECT_EQ(Ask(gateway), c.expected) << c.name;
    const Bytes& request = gateway.received();
    ASSERT_EQ(request.size(), 8u) << c.name;
    EXPECT_EQ(request[4], 0);
    EXPECT_EQ(request[5], 7);
    EXPECT_EQ(request[6], 0);
    EXPECT_EQ(request[7], 9);
  }
}

TEST(AuthExchangeTest, NoReplyTimesOut) {
  ScriptedGateway silent([](const Bytes&) { return Bytes{}; });
  EXPECT_EQ(Ask(silent), -6);
}

TEST(AuthExchangeTest, RequestIdsFollowEachOther) {
  uint32_t ids[2];
  for (uint32_t& id : ids) {
    ScriptedGateway gateway([](const Bytes& r) { return Echo(r, 1); });
    ASSERT_EQ(Ask(gateway), 1);
    std::memcpy(&id, gateway.received().data(), 4);
  }
  EXPECT_EQ(ntohl(ids[1]), ntohl(ids[0]) + 1);
}

TEST(AuthExchangeTest, NoServerAndNoDefaultRouteIsMinusOne) {
  TempDir root;
  std::filesystem::create_directories(root.Sub("proc/thread-self/net"));
  std::ofstream(root.Sub("proc/thread-self/net/route"))
      << "Iface\tDestination\tGateway \tFlags\n"
      << "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  ScopedEnv system_root("KORVA_SYSTEM_ROOT", root.path());
  ScriptedGateway gateway([](const Bytes& r) { return Echo(r, 1); });
  EXPECT_EQ(AuthExchange::Request(0, 0, gateway.port(), 7, 9), -1);
  // Nothing reached the gateway: unblock it with a datagram of our own.
  ScopedFd poke = LoopbackUdp();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = gateway.port();
  const uint8_t marker[1] = {0x5A};
  sendto(poke.get(), marker, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  EXPECT_EQ(gateway.received(), Bytes{0x5A});
}

TEST(AuthExchangeTest, AnUnbindableLocalPortIsMinusFour) {
  ScopedFd taken = LoopbackUdp();
  ScopedFd wildcard(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(bind(wildcard.get(), reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  EXPECT_EQ(AuthExchange::Request(PortOf(wildcard.get()), htonl(INADDR_LOOPBACK), htons(9), 1, 2),
            -4);
}
