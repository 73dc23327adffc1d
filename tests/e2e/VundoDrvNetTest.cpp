// vundoDrv's kernel hooks, as root: the daemon attached to a cgroup the
// test makes (never the root cgroup), a process of that cgroup using
// sockets inside a network namespace of its own, and the endpoint records
// the trace shows for it.
#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/ScopedFd.h"
#include "support/PipedChild.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCgroup.h"
#include "support/TraceLines.h"

namespace {

std::set<uint32_t> ObservingPrograms(const std::string& cgroup) {
  return AttachedPrograms(cgroup, {BPF_CGROUP_INET4_POST_BIND, BPF_CGROUP_INET6_POST_BIND,
                                   BPF_CGROUP_SOCK_OPS, BPF_CGROUP_INET4_CONNECT,
                                   BPF_CGROUP_INET6_CONNECT, BPF_CGROUP_INET_SOCK_RELEASE});
}

struct SocketPorts {
  pid_t pid = 0;
  unsigned udp = 0, listener = 0, client = 0;
};

uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// In a child: joins `cgroup`, takes a network namespace of its own with
// loopback up, binds a UDP socket, listens on TCP, connects to the
// listener from a wildcard-bound socket, closes everything and reports
// the ports. Only system calls after the fork.
SocketPorts RunSocketsInCgroup(const std::string& cgroup) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const std::string procs = cgroup + "/cgroup.procs";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    char self[16];
    const int n = snprintf(self, sizeof(self), "%d", getpid());
    const int fd = open(procs.c_str(), O_WRONLY);
    if (fd < 0 || write(fd, self, n) != n || unshare(CLONE_NEWNET) != 0) _exit(2);
    close(fd);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    ioctl(control, SIOCGIFFLAGS, &lo);
    lo.ifr_flags |= IFF_UP;
    if (ioctl(control, SIOCSIFFLAGS, &lo) != 0) _exit(3);
    close(control);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in wildcard{};
    wildcard.sin_family = AF_INET;
    if (bind(udp, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) != 0 ||
        listen(listener, 1) != 0 ||
        bind(client, reinterpret_cast<sockaddr*>(&wildcard), sizeof(wildcard)) != 0) {
      _exit(4);
    }
    loopback.sin_port = htons(LocalPort(listener));
    if (connect(client, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) != 0) _exit(5);
    const int accepted = accept(listener, nullptr, nullptr);
    char report[64];
    const int size = snprintf(report, sizeof(report), "%u %u %u\n", LocalPort(udp),
                              LocalPort(listener), LocalPort(client));
    close(accepted);
    close(client);
    close(listener);
    close(udp);
    (void)!write(ends[1], report, size);
    _exit(0);
  }
  close(ends[1]);
  SocketPorts ports;
  ports.pid = child;
  char report[64] = {};
  (void)!read(ends[0], report, sizeof(report) - 1);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::istringstream(report) >> ports.udp >> ports.listener >> ports.client;
  return ports;
}

TEST(VundoDrvNetTest, SocketsOfTheCgroupFillTheEndpointTables) {
  KORVA_REQUIRE_ROOT("the kernel hooks");
  TestCgroup cgroup;
  ASSERT_FALSE(cgroup.path().empty()) << "no cgroup v2 mount to make a test cgroup in";
  TempDir temp;
  ScopedRuntimeFolders folders(temp.path());
  const TraceLines trace(temp.Sub("trace.jsonl"));
  auto daemon = std::make_unique<PipedChild>(std::vector<std::string>{
      std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--trace", trace.path(), "--trace-level", "4",
      "--cgroup", cgroup.path(), "--tag-interfaces", ""},
      SIGTERM);
  ASSERT_FALSE(daemon->WaitForPrefix("vundoDrv: started").empty()) << daemon->Output();

  // Its programs sit on the test cgroup, none of them on the root.
  const std::set<uint32_t> ours = ObservingPrograms(cgroup.path());
  EXPECT_GE(ours.size(), 6u);
  for (uint32_t id : ObservingPrograms(Cgroup2Mount())) EXPECT_EQ(ours.count(id), 0u) << id;

  const SocketPorts ports = RunSocketsInCgroup(cgroup.path());
  ASSERT_NE(ports.udp, 0u) << "the socket child failed";
  const std::string pid = std::to_string(ports.pid);
  auto seen = [&](std::vector<std::pair<std::string, std::string>> fields) {
    fields.push_back({"pid", pid});
    return !trace.WaitFor("EndPoint", "Trace", fields).isNull();
  };
  const Json::Value udp =
      trace.WaitFor("EndPoint", "Trace",
                    {{"table", "sources"}, {"op", "Insert"}, {"proto", "17"}, {"pid", pid},
                     {"s_addr", "127.0.0.1"}, {"s_port", std::to_string(ports.udp)}});
  ASSERT_FALSE(udp.isNull());
  // The record is made by its handle (the socket cookie) first.
  EXPECT_FALSE(trace.WaitFor("EndPoint", "Trace",
                             {{"table", "handles"}, {"op", "Insert"},
                              {"handle", udp["fields"]["handle"].asString()}})
                   .isNull());
  EXPECT_TRUE(seen({{"table", "sources"}, {"op", "Insert"}, {"proto", "6"},
                    {"s_addr", "127.0.0.1"}, {"s_port", std::to_string(ports.listener)}}));
  // The client's wildcard bind, re-keyed at its connect.
  const std::string client = std::to_string(ports.client);
  EXPECT_TRUE(seen({{"table", "sources"}, {"op", "Insert"}, {"s_addr", "0.0.0.0"},
                    {"s_port", client}}));
  EXPECT_TRUE(seen({{"table", "sources"}, {"op", "Delete"}, {"s_addr", "0.0.0.0"},
                    {"s_port", client}}));
  EXPECT_TRUE(seen({{"table", "sources"}, {"op", "Insert"}, {"s_addr", "127.0.0.1"},
                    {"s_port", client}, {"d_addr", "127.0.0.1"},
                    {"d_port", std::to_string(ports.listener)}}));
  // The closes.
  EXPECT_TRUE(seen({{"table", "handles"}, {"op", "Delete"}, {"s_port", client}}));
  EXPECT_TRUE(seen({{"table", "handles"}, {"op", "Delete"},
                    {"s_port", std::to_string(ports.udp)}}));

  // A process outside the cgroup leaves no record.
  {
    ScopedFd outside(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(outside.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)), 0);
  }
  // One more event of the cgroup closes the check: events come in order.
  const SocketPorts after = RunSocketsInCgroup(cgroup.path());
  ASSERT_NE(after.pid, 0);
  EXPECT_FALSE(trace.WaitFor("EndPoint", "Trace", {{"pid", std::to_string(after.pid)}}).isNull());
  for (const Json::Value& e : trace.Find("EndPoint", "Trace")) {
    EXPECT_NE(e["fields"]["pid"].asUInt(), static_cast<uint32_t>(getpid()));
  }

  // A killed daemon leaves nothing attached.
  kill(daemon->pid(), SIGKILL);
  daemon->WaitForExit();
  std::set<uint32_t> left = ObservingPrograms(cgroup.path());
  for (int i = 0; i < 500 && !left.empty(); ++i) {
    usleep(10000);
    left = ObservingPrograms(cgroup.path());
  }
  EXPECT_TRUE(left.empty());
}

}  // namespace
