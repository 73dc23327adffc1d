// Round trips of a UDP client in a cgroup through vundoDrv's DNS redirect
// (cgroup hooks, redirect prefix on loopback) to an echo listener on loopback,
// beside the same client sending straight to that listener. Runs vundoDrv
// from the stage on a cgroup and in a network namespace of its own, so it
// needs root.
//
//   korva/round_trip   client -> 198.51.100.53:53, redirected to the
//                      listener and prefixed on the way; the echo back to
//                      the client, its prefix taken off on the way
//   plain/round_trip   client -> listener -> client
//
// Items are round trips; the ratio printed is korva / plain (below 1: what
// the redirect hop costs). p50_us/p99_us are per round trip.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core_modules/dns/wfp_sdk.h"
#include "platform/DeviceIo.h"
#include "support/LatencyCounters.h"
#include "support/NetworkNamespace.h"
#include "support/PipedChild.h"
#include "support/RatioReporter.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCgroup.h"
#include "support/VundoDnsDaemon.h"

namespace {

const std::vector<uint8_t> kQuery = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0,
                                     0,    0,    0,    1,    'a', 0, 0, 1, 0, 1};

int g_listener = -1;
uint16_t g_listenerPort = 0;

// Echoes every datagram to its sender until `stop` is signalled.
void Echo(int fd, int stop) {
  uint8_t buffer[4096];
  for (;;) {
    pollfd fds[2] = {{stop, POLLIN, 0}, {fd, POLLIN, 0}};
    poll(fds, 2, -1);
    if (fds[0].revents) return;
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    const ssize_t got = recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (got > 0) sendto(fd, buffer, got, 0, reinterpret_cast<sockaddr*>(&from), length);
  }
}

void RoundTrips(benchmark::State& state, const char* address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  inet_pton(AF_INET, address, &target.sin_addr);
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::vector<double> micros;
  uint8_t answer[4096];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    send(fd, kQuery.data(), kQuery.size(), 0);
    if (recv(fd, answer, sizeof(answer), 0) <= 0) {
      state.SkipWithError("no answer");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  state.SetItemsProcessed(state.iterations());
  SetLatencyCounters(state, micros);
  close(fd);
}

void BM_Redirected(benchmark::State& state) { RoundTrips(state, "198.51.100.53", 53); }
void BM_Plain(benchmark::State& state) { RoundTrips(state, "127.0.0.1", g_listenerPort); }

BENCHMARK(BM_Redirected)->Name("korva/round_trip")->UseRealTime();
BENCHMARK(BM_Plain)->Name("plain/round_trip")->UseRealTime();

// The device holder: a child that sets one IPv4 rule (any, port 53, to the
// listener) and keeps its connection until killed. Only system calls
// after the fork.
pid_t HoldRedirect(const std::string& socketPath) {
  korva::dns::DnsRedirectArray table{};
  table.v4Count = 1;
  table.v4Entries[0].origPort = htons(53);
  table.v4Entries[0].redirectAddr = htonl(INADDR_LOOPBACK);
  table.v4Entries[0].redirectPort = htons(g_listenerPort);
  std::vector<uint8_t> message(sizeof(uint32_t) + sizeof(table));
  const uint32_t code = korva::dns::kDnsRedirectControlCode;
  std::memcpy(message.data(), &code, sizeof(code));
  std::memcpy(message.data() + sizeof(code), &table, sizeof(table));
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const int sock = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    uint32_t answer = 1;
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        send(sock, message.data(), message.size(), 0) < 0 ||
        recv(sock, &answer, sizeof(answer), 0) != sizeof(answer)) {
      _exit(1);
    }
    (void)!write(ready[1], &answer, sizeof(answer));
    for (;;) pause();
  }
  close(ready[1]);
  uint32_t answer = 1;
  const bool ok = read(ready[0], &answer, sizeof(answer)) == sizeof(answer) && answer == 0;
  close(ready[0]);
  if (!ok) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

bool JoinCgroup(const std::string& procs) {
  const std::string self = std::to_string(getpid());
  const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && write(fd, self.data(), self.size()) ==
                                 static_cast<ssize_t>(self.size());
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::printf("bench_dns_redirect: needs root for a cgroup and a network namespace; skipped\n");
    return 0;
  }
  TestCgroup cgroup("korva-bench-dns");
  TempDir temp;
  ScopedRuntimeFolders folders(temp.path());
  int rc = 1;
  RunInNetworkNamespace([&] {
    if (cgroup.path().empty() || !RunIp("addr add 198.51.100.53/32 dev lo")) return;
    g_listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(loopback);
    bind(g_listener, reinterpret_cast<sockaddr*>(&loopback), length);
    getsockname(g_listener, reinterpret_cast<sockaddr*>(&loopback), &length);
    g_listenerPort = ntohs(loopback.sin_port);
    const int stop = eventfd(0, EFD_CLOEXEC);
    std::thread echo(Echo, g_listener, stop);

    std::unique_ptr<PipedChild> daemon = StartVundoDnsDaemon(cgroup.path());
    pid_t holder = -1;
    if (daemon) {
      holder = HoldRedirect(*DeviceIo::SocketPath(korva::dns::kDnsRedirectDevicePath));
    }
    if (holder > 0 && JoinCgroup(cgroup.procs())) {
      rc = RunBenchmarksWithRatios(argc, argv);
      JoinCgroup(Cgroup2Mount() + "/cgroup.procs");
    } else {
      std::fprintf(stderr, "bench_dns_redirect: the redirect could not be set up\n");
    }
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    daemon.reset();
    const uint64_t one = 1;
    (void)!write(stop, &one, sizeof(one));
    echo.join();
  });
  return rc;
}
