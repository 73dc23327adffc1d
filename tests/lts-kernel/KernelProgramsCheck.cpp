// The guest half of the oldest-kernel check: inside a throwaway VM (run by
// run-guest.sh) it loads every kernel program of vundoDrv through the
// daemon's own classes, attaches each to a cgroup v2 folder and to lo,
// and makes one redirected TCP connect (with the proxy's connect back to
// the original destination) and one redirected DNS exchange. The
// redirect is laid out as a deployment has it: the proxy started before
// the driver (no record of it), the proxy and the agent in different
// cgroups below the attached one, and each side's connect made by another
// thread than the one that made its socket. Each step
// prints "CHECK PASS <step>" or "CHECK FAIL <step>: <why>"; the exit
// status is 0 when all passed. It changes the network it runs in (an
// address on lo), so it runs only where nothing else does.
#include <arpa/inet.h>
#include <bpf/libbpf.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ScopedFd.h"
#include "vundoFlt/DnsRedirectHooks.h"
#include "vundoFlt/KernelHooks.h"
#include "vundoFlt/ProgramLoad.h"

namespace {

// The original destinations: TEST-NET addresses the guest puts on lo.
constexpr char kUpstream[] = "192.0.2.1";
constexpr uint16_t kUpstreamPort = 443;
constexpr char kDnsServer[] = "192.0.2.53";
constexpr uint16_t kDnsPort = 53;

int failures = 0;

bool Report(const char* step, bool ok, const std::string& why = "") {
  if (ok) {
    std::printf("CHECK PASS %s\n", step);
  } else {
    std::printf("CHECK FAIL %s: %s\n", step, why.empty() ? std::strerror(errno) : why.c_str());
    ++failures;
  }
  std::fflush(stdout);
  return ok;
}

sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

std::string Text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

ScopedFd Listen(const char* ip, uint16_t port, sockaddr_in* bound) {
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = Address(ip, port);
  socklen_t size = sizeof(a);
  const int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  timeval wait{20, 0};  // an accept that nothing reaches ends
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd.get(), 4) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(bound), &size) != 0) {
    return ScopedFd();
  }
  return fd;
}

// A child that waits for the go byte on `go`, then runs `body`, exiting
// with its result.
template <typename Body>
pid_t Child(int* go, Body body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[1]);
    char byte;
    if (read(pipe_fds[0], &byte, 1) != 1) _exit(3);
    _exit(body() ? 0 : 1);
  }
  close(pipe_fds[0]);
  *go = pipe_fds[1];
  return pid;
}

bool Go(int go) {
  const bool ok = write(go, "g", 1) == 1;
  close(go);
  return ok;
}

bool Reaped(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Moves the calling process, all its threads, into `folder`, made if need be.
bool Join(const std::string& folder) {
  mkdir(folder.c_str(), 0755);
  std::ofstream procs(folder + "/cgroup.procs");
  procs << getpid() << std::endl;
  return procs.good();
}

// connect(2) made by a thread of its own; errno as that thread left it.
template <typename Address>
bool ConnectFromAnotherThread(int fd, const Address& to) {
  int error = 0;
  std::thread([&] {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) error = errno;
  }).join();
  errno = error;
  return error == 0;
}

// A process marked for redirection connects to the upstream; the connect
// goes to this process's listener instead, and this process, the
// process-port client and so a redirect target, connecting back to the
// client's end reaches the upstream. This process has no record, as a
// proxy the driver did not see start has none: the driver knows it as
// the client alone. It is in `proxyCgroup`, the agent in `agentCgroup`.
// `dualStack`: the agent's socket is an IPv6 one, connecting to the
// IPv4-mapped form of the upstream's address.
void CheckConnectRedirect(KernelHooks* hooks, const std::string& proxyCgroup,
                          const std::string& agentCgroup, bool dualStack) {
  std::printf("CHECK the agent's socket: %s\n", dualStack ? "dual-stack IPv6" : "IPv4");
  if (!Report("proxy in a cgroup of its own", Join(proxyCgroup))) return;
  sockaddr_in proxyAddress{}, upstreamAddress{};
  ScopedFd proxy = Listen("127.0.0.1", 0, &proxyAddress);
  ScopedFd upstream = Listen(kUpstream, kUpstreamPort, &upstreamAddress);
  if (!Report("listeners", proxy.valid() && upstream.valid())) return;
  vundo_rules rules{};
  rules.count = 1;
  rules.entries[0].family = VUNDO_RULE_FAMILY_V4;
  rules.entries[0].protocol = IPPROTO_TCP;
  rules.entries[0].match_port = htons(kUpstreamPort);
  std::memcpy(rules.entries[0].target_addr, &proxyAddress.sin_addr, 4);
  rules.entries[0].target_port = proxyAddress.sin_port;
  hooks->SetRules(&rules, sizeof(rules));
  hooks->SetClientPid(static_cast<uint32_t>(getpid()));

  int go = -1;
  const pid_t client = Child(&go, [agentCgroup, dualStack] {
    if (!Join(agentCgroup)) return false;
    ScopedFd fd(socket(dualStack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval wait{30, 0};  // a client nothing answers ends
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(kUpstreamPort);
    inet_pton(AF_INET6, (std::string("::ffff:") + kUpstream).c_str(), &mapped.sin6_addr);
    const sockaddr_in plain = Address(kUpstream, kUpstreamPort);
    if (!(dualStack ? ConnectFromAnotherThread(fd.get(), mapped)
                    : ConnectFromAnotherThread(fd.get(), plain))) {
      return false;
    }
    // The socket stays until the proxy is done with it: its connect back
    // needs the client's end.
    char byte;
    return write(fd.get(), "c", 1) == 1 && read(fd.get(), &byte, 1) == 0;
  });
  DriverMessages::ProcessRecord record{};
  record.pid = static_cast<uint32_t>(client);
  record.flags = VUNDO_FLAG_REDIRECT;
  hooks->SetProcess(record);
  if (!Report("client started", client > 0 && Go(go))) return;

  sockaddr_in peer{};
  socklen_t size = sizeof(peer);
  ScopedFd accepted(accept(proxy.get(), reinterpret_cast<sockaddr*>(&peer), &size));
  char byte = 0;
  Report("connect redirected to the proxy's listener",
         accepted.valid() && read(accepted.get(), &byte, 1) == 1 && byte == 'c');
  if (!accepted.valid()) {
    Report("client done", Reaped(client), "the client's connect failed");
    return;
  }

  // The proxy's connect to the client's end goes on to the upstream.
  ScopedFd back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!Report("proxy connects back", ConnectFromAnotherThread(back.get(), peer))) {
    accepted = ScopedFd();
    Reaped(client);
    return;
  }
  sockaddr_in from{};
  size = sizeof(from);
  ScopedFd reached(accept(upstream.get(), reinterpret_cast<sockaddr*>(&from), &size));
  Report("proxy's connect back reaches the original destination", reached.valid(),
         "nothing reached " + Text(upstreamAddress) + " (client end " + Text(peer) + ")");
  accepted = ScopedFd();
  Report("client done", Reaped(client), "the client's connect failed");
}

// A process of the cgroup asks the DNS server; the query reaches this
// process's listener behind the redirect prefix, and the answer comes back
// as from the server.
void CheckDnsRedirect(DnsRedirectHooks* dns) {
  ScopedFd listener(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at = Address("127.0.0.1", 0);
  socklen_t size = sizeof(at);
  if (!Report("DNS listener",
              bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 &&
                  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &size) == 0)) {
    return;
  }
  vundo_dns_rule rule{};
  const sockaddr_in server = Address(kDnsServer, kDnsPort);
  std::memcpy(rule.addr, &server.sin_addr, 4);
  rule.port = server.sin_port;
  std::memcpy(rule.redirect_addr, &at.sin_addr, 4);
  rule.redirect_port = at.sin_port;
  dns->SetRules({rule}, {}, getpid());

  int go = -1;
  const pid_t client = Child(&go, [server] {
    ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    timeval wait{20, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    if (sendto(fd.get(), "query", 5, 0, reinterpret_cast<const sockaddr*>(&server),
               sizeof(server)) != 5) {
      return false;
    }
    char answer[64] = {};
    sockaddr_in from{};
    socklen_t fromSize = sizeof(from);
    const ssize_t n = recvfrom(fd.get(), answer, sizeof(answer), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromSize);
    std::printf("DNS answer %zd bytes from %s\n", n, Text(from).c_str());
    return n == 6 && std::memcmp(answer, "answer", 6) == 0 &&
           from.sin_addr.s_addr == server.sin_addr.s_addr && from.sin_port == server.sin_port;
  });
  if (!Report("DNS client started", client > 0 && Go(go))) return;
  timeval wait{20, 0};
  setsockopt(listener.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  uint8_t query[64] = {};
  sockaddr_in from{};
  size = sizeof(from);
  const ssize_t n = recvfrom(listener.get(), query, sizeof(query), 0,
                             reinterpret_cast<sockaddr*>(&from), &size);
  // The prefix: its length (8), the server's address and port.
  uint8_t prefix[8] = {0, 8};
  std::memcpy(prefix + 2, &server.sin_addr, 4);
  std::memcpy(prefix + 6, &server.sin_port, 2);
  const bool prefixed = n == 13 && std::memcmp(query, prefix, 8) == 0 &&
                        std::memcmp(query + 8, "query", 5) == 0;
  Report("DNS query reaches the listener with its prefix", prefixed,
         "got " + std::to_string(n) + " bytes");
  uint8_t answer[14];
  std::memcpy(answer, prefix, 8);
  std::memcpy(answer + 8, "answer", 6);
  if (prefixed) {
    sendto(listener.get(), answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&from), size);
  }
  Report("DNS answer reads as from the server", Reaped(client),
         "the client did not get the answer as from " + Text(server));
}

// Where the kernel has no tcx (before 6.6), the DNS redirect device's
// loopback program is a tc filter, at this place; a clean stop takes it
// off again.
void CheckNothingLeftOnLoopback() {
  bpf_tc_hook hook{};
  hook.sz = sizeof(hook);
  hook.ifindex = static_cast<int>(if_nametoindex("lo"));
  hook.attach_point = BPF_TC_EGRESS;
  bpf_tc_opts filter{};
  filter.sz = sizeof(filter);
  filter.handle = 0x5644;
  filter.priority = 2;
  Report("no DNS filter left on lo after the stop", bpf_tc_query(&hook, &filter) != 0,
         "the filter is still there");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cgroup = argc > 1 ? argv[1] : "/sys/fs/cgroup/korva-check";
  std::printf("CHECK kernel %s\n", ProgramLoad::KernelRelease().c_str());
  if (!Report("joined the cgroup", Join(cgroup))) return 1;
  mkdir((cgroup + "/session").c_str(), 0755);
  std::string error;
  std::unique_ptr<KernelHooks> hooks =
      KernelHooks::Open(cgroup, {InterfaceHooks::Interface{"", "lo"}}, "", nullptr, &error);
  if (!Report("vundo_observe and vundo_tag_strip load", hooks != nullptr, error)) return 1;
  using wfp::Layer;
  for (Layer layer : {Layer::kResourceAssignmentV4, Layer::kResourceAssignmentV6,
                      Layer::kAuthConnectV4, Layer::kAuthConnectV6, Layer::kConnectRedirectV4,
                      Layer::kConnectRedirectV6, Layer::kResourceReleaseV4,
                      Layer::kOutboundMacFrameEthernet, Layer::kInboundMacFrameEthernet}) {
    const std::string step = "attach layer " + std::to_string(static_cast<int>(layer));
    Report(step.c_str(), hooks->Attach(layer, true), "the kernel refuses");
  }
  std::unique_ptr<DnsRedirectHooks> dns = DnsRedirectHooks::Open(cgroup, -1, getpid(), &error);
  if (Report("vundo_dns loads and attaches", dns != nullptr, error)) CheckDnsRedirect(dns.get());
  for (const bool dualStack : {false, true}) {
    CheckConnectRedirect(hooks.get(), cgroup + "/service", cgroup + "/session/agent", dualStack);
  }
  // Before the tag hooks go: they take off the clsact qdisc they made.
  dns.reset();
  CheckNothingLeftOnLoopback();
  hooks.reset();
  std::printf("CHECK %s (%d failed)\n", failures == 0 ? "ALL PASSED" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
