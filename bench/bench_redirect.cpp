// Connect redirection by vundoDrv beside the standard Linux transparent
// proxy path, in a network namespace and a cgroup of its own (root only):
//
//   korva/connect   a client of the cgroup, marked 0x1, connects to
//                   203.0.113.10:443; vundoDrv's connect4 program sends it
//                   to the proxy's listener, which asks the driver for the
//                   original destination (RedirectQuery) and writes one byte
//   nft/connect     the same connect outside the cgroup, sent to another
//                   listener by an nftables "redirect" rule; the listener
//                   reads the destination with getsockopt(SO_ORIGINAL_DST)
//                   and writes one byte
//   korva/query     RedirectQuery round trip on a held system-port handle
//   nft/query       getsockopt(SO_ORIGINAL_DST) on an accepted socket
//
// Prints connects per second and the mean time to first byte of each path
// and the ratios korva / nft; every run is bounded in count.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netfilter_ipv4.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommPort.h"
#include "platform/ScopedFd.h"
#include "support/TempDir.h"
#include "support/TestCgroup.h"
#include "vundoFlt/DriverMessages.h"

namespace {

using namespace DriverMessages;
using Clock = std::chrono::steady_clock;

constexpr int kConnects = 2000;
constexpr int kQueries = 20000;
constexpr char16_t kSystemPort[] = u"\\{62d97d19-86df-4b32-b235-29c17df4545c}";
constexpr char16_t kProcessPort[] = u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}";

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

int Listen(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 512) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

RedirectQuery QueryFor(const sockaddr_in& peer) {
  RedirectQuery query{};
  query.type = kRedirectQuery;
  query.addressFamily = 2;
  query.protocol = 6;
  std::memcpy(query.address, &peer.sin_addr, 4);
  query.port = peer.sin_port;
  return query;
}

// Accepts until `stop`; each connection gets its original destination
// looked up (by the driver or by the kernel's NAT) and one byte.
void Serve(int listener, bool askDriver, const std::atomic<bool>& stop) {
  std::unique_ptr<CommPort> port;
  if (askDriver) CommPort::Connect(kSystemPort, &port);
  while (!stop) {
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    const int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    if (fd < 0) break;
    if (askDriver && port) {
      const RedirectQuery query = QueryFor(peer);
      RedirectQueryReply reply{};
      uint32_t returned = 0;
      port->SendMessage(&query, sizeof(query), &reply, sizeof(reply), &returned);
    } else {
      sockaddr_in original{};
      socklen_t length = sizeof(original);
      getsockopt(fd, SOL_IP, SO_ORIGINAL_DST, &original, &length);
    }
    (void)!write(fd, "x", 1);
    close(fd);
  }
}

// In a child, `count` connects to 203.0.113.10:443, each until its first
// byte; the child joins `cgroup` first when given, and starts once `mark`
// has run for it. Mean microseconds per connect; negative on failure.
double TimeConnects(const std::string& cgroup, int count,
                    const std::function<void(pid_t)>& mark) {
  int result[2], go[2];
  if (pipe(result) != 0 || pipe(go) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    close(go[1]);
    if (!cgroup.empty()) {
      const int fd = open((cgroup + "/cgroup.procs").c_str(), O_WRONLY);
      char self[16];
      const int n = snprintf(self, sizeof(self), "%d", getpid());
      if (fd < 0 || write(fd, self, n) != n) _exit(2);
      close(fd);
    }
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(3);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(443);
    inet_pton(AF_INET, "203.0.113.10", &target.sin_addr);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0 ||
          read(fd, &byte, 1) != 1) {
        _exit(4);
      }
      close(fd);
    }
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
    (void)!write(result[1], &us, sizeof(us));
    _exit(0);
  }
  close(result[1]);
  close(go[0]);
  mark(child);
  (void)!write(go[1], "g", 1);
  close(go[1]);
  double us = -1;
  (void)!read(result[0], &us, sizeof(us));
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -1;
}

// Mean microseconds of `count` calls of `call`.
template <typename Call>
double TimeCalls(int count, Call call) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) call();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

}  // namespace

int main() {
  if (geteuid() != 0) {
    std::printf("bench_redirect: needs root (namespaces, cgroups, eBPF); skipped\n");
    return 0;
  }
  TestCgroup cgroup("korva-bench-redirect");
  if (cgroup.path().empty()) {
    std::printf("bench_redirect: no cgroup v2 mount; skipped\n");
    return 0;
  }
  TempDir temp;
  setenv("KORVA_RUN_DIR", temp.Sub("run").c_str(), 1);
  // The driver in the machine's network namespace (process events come only
  // there), everything else in one of its own.
  const pid_t daemon = fork();
  if (daemon == 0) {
    execl(KORVA_VUNDO_DRV, KORVA_VUNDO_DRV, "--cgroup", cgroup.path().c_str(), "--tag-interfaces",
          "", nullptr);
    _exit(127);
  }
  // 203.0.113.0/24 on loopback: its connects leave from 203.0.113.1.
  if (unshare(CLONE_NEWNET) != 0 || !Run("ip link set lo up") ||
      !Run("ip addr add 203.0.113.1/24 dev lo")) {
    std::printf("bench_redirect: no network namespace; skipped\n");
    kill(daemon, SIGKILL);
    return 0;
  }
  std::unique_ptr<CommPort> processPort;
  for (int i = 0; i < 500 && CommPort::Connect(kProcessPort, &processPort) != S_OK; ++i) {
    usleep(10000);
  }
  if (!processPort) {
    std::printf("bench_redirect: vundoDrv did not start\n");
    kill(daemon, SIGKILL);
    return 1;
  }
  // Answer every creation the driver asks about with an empty record.
  std::thread answers([&] {
    std::vector<uint8_t> buffer(8192);
    uint32_t received = 0;
    while (processPort->GetMessage(buffer.data(), 8192, &received) == S_OK) {
      CommPort::MessageHeader header;
      std::memcpy(&header, buffer.data(), sizeof(header));
      uint8_t reply[16 + sizeof(ProcessRecord)] = {};
      const CommPort::ReplyHeader replyHeader{0, 0, header.message_id};
      std::memcpy(reply, &replyHeader, sizeof(replyHeader));
      if (header.reply_length) processPort->ReplyMessage(reply, sizeof(reply));
    }
  });

  // The proxy's listener must be seen by the kernel hooks: this process
  // joins the cgroup (the driver, started before, stays outside).
  if (!Run("echo " + std::to_string(getpid()) + " > " + cgroup.path() + "/cgroup.procs")) {
    std::printf("bench_redirect: cannot join the cgroup\n");
    kill(daemon, SIGKILL);
    return 1;
  }
  uint16_t korvaPort = 0, nftPort = 0;
  const int korvaListener = Listen(&korvaPort);
  const int nftListener = Listen(&nftPort);
  RedirectRules rules{};
  rules.type = kRedirectRules;
  rules.count = 1;
  rules.entries[0] = RedirectRule{2, 6, {}, htons(443), 0, {127, 0, 0, 1}, htons(korvaPort), 0};
  std::unique_ptr<CommPort> systemPort;
  uint32_t returned = 0;
  if (CommPort::Connect(kSystemPort, &systemPort) != S_OK ||
      systemPort->SendMessage(&rules, sizeof(rules), nullptr, 0, &returned) != S_OK ||
      !Run("nft add table ip korva_bench && nft add chain ip korva_bench out "
           "'{ type nat hook output priority -100; }' && nft add rule ip korva_bench out "
           "ip daddr 203.0.113.10 tcp dport 443 redirect to :" +
           std::to_string(nftPort))) {
    std::printf("bench_redirect: rules not set (is nftables installed?)\n");
    kill(daemon, SIGKILL);
    return 1;
  }

  // Query round trips: the driver's RedirectQuery on the held system-port
  // handle (a source it does not know: the full path, drain and lookup), and
  // getsockopt(SO_ORIGINAL_DST) on a connection the NAT rule redirected.
  sockaddr_in unknown{};
  unknown.sin_family = AF_INET;
  unknown.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unknown.sin_port = htons(1);
  const RedirectQuery query = QueryFor(unknown);
  const double korvaQuery = TimeCalls(kQueries, [&] {
    RedirectQueryReply reply{};
    uint32_t length = 0;
    systemPort->SendMessage(&query, sizeof(query), &reply, sizeof(reply), &length);
  });
  systemPort.reset();
  ScopedFd redirected(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(443);
  inet_pton(AF_INET, "203.0.113.10", &target.sin_addr);
  connect(redirected.get(), reinterpret_cast<sockaddr*>(&target), sizeof(target));
  ScopedFd accepted(accept(nftListener, nullptr, nullptr));
  const double nftQuery = TimeCalls(kQueries, [&] {
    sockaddr_in original{};
    socklen_t length = sizeof(original);
    getsockopt(accepted.get(), SOL_IP, SO_ORIGINAL_DST, &original, &length);
  });

  std::atomic<bool> stop{false};
  std::thread korvaServer(Serve, korvaListener, true, std::cref(stop));
  std::thread nftServer(Serve, nftListener, false, std::cref(stop));
  auto mark = [&](pid_t child) {
    // Its fork record first (a child of the process-port client), then 0x1.
    usleep(200000);
    auto message = std::make_unique<ProcessRulesMessage>();
    std::memset(message.get(), 0, sizeof(*message));
    message->type = kProcessRules;
    message->count = 1;
    message->records[0].pid = static_cast<uint32_t>(child);
    message->records[0].ppid = static_cast<uint32_t>(getpid());
    message->records[0].flags = kRedirect;
    uint32_t length = 0;
    processPort->SendMessage(message.get(), sizeof(*message), nullptr, 0, &length);
  };
  const double korvaConnect = TimeConnects(cgroup.path(), kConnects, mark);
  const double nftConnect = TimeConnects("", kConnects, [](pid_t) {});

  std::printf("korva/connect  %8.1f us to first byte  %8.0f connects/s\n", korvaConnect,
              1e6 / korvaConnect);
  std::printf("nft/connect    %8.1f us to first byte  %8.0f connects/s\n", nftConnect,
              1e6 / nftConnect);
  std::printf("korva/query    %8.2f us   nft/query (getsockopt) %8.2f us\n", korvaQuery,
              nftQuery);
  std::printf("ratio connect time korva/nft: %.2f\n", korvaConnect / nftConnect);
  std::printf("ratio query time korva/nft:   %.2f\n", korvaQuery / nftQuery);

  stop = true;
  shutdown(korvaListener, SHUT_RDWR);
  shutdown(nftListener, SHUT_RDWR);
  korvaServer.join();
  nftServer.join();
  processPort->CancelIo();
  answers.join();
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  return 0;
}
