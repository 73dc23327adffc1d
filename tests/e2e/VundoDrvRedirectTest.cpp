// vundoDrv's connect redirection in the kernel, as root. The test makes a
// cgroup and two network namespaces joined by a veth pair: "client"
// (203.0.113.1) where the proxy stand-in and the programs run, and
// "server" with a TCP echo server at 203.0.113.10:443. TEST-NET addresses
// exist only inside these namespaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ScopedFd.h"
#include "support/PipedChild.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCgroup.h"
#include "support/TraceLines.h"

namespace {

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The two namespaces, the veth pair and the cgroup; all removed at the end.
class RedirectRig {
 public:
  RedirectRig() : id_(std::to_string(getpid())) {
    client_ = "korva-rc" + id_;
    server_ = "korva-rs" + id_;
    ok_ = !cgroup_.path().empty() &&
          Run("ip netns add " + client_) && Run("ip netns add " + server_) &&
          Run("ip -n " + client_ + " link add vc type veth peer name vs netns " + server_) &&
          Run("ip -n " + client_ + " link set lo up") &&
          Run("ip -n " + server_ + " link set lo up") &&
          Run("ip -n " + client_ + " addr add 203.0.113.1/24 dev vc") &&
          Run("ip -n " + server_ + " addr add 203.0.113.10/24 dev vs") &&
          Run("ip -n " + client_ + " link set vc up") &&
          Run("ip -n " + server_ + " link set vs up");
  }
  ~RedirectRig() {
    stop_ = true;
    if (echo_.joinable()) {
      // Wake the accept with a connection of our own.
      Run("ip netns exec " + server_ + " bash -c 'exec 3<>/dev/tcp/203.0.113.10/443' 2>/dev/null");
      echo_.join();
    }
    Run("ip netns del " + client_ + " 2>/dev/null");
    Run("ip netns del " + server_ + " 2>/dev/null");
  }

  bool ok() const { return ok_; }
  const std::string& cgroup() const { return cgroup_.path(); }
  // The argument vector that runs `argv` in the cgroup and the client
  // namespace. The cgroup is joined first: `ip netns exec` mounts a /sys of
  // the namespace, where the cgroup folders are not.
  std::vector<std::string> InClient(std::vector<std::string> argv) const {
    argv.insert(argv.begin(),
                {"/bin/sh", "-c",
                 "echo $$ > " + cgroup_.path() + "/cgroup.procs && exec /usr/sbin/ip netns exec " +
                     client_ + " \"$@\"",
                 "sh"});
    return argv;
  }

  // The echo server at 203.0.113.10:443, on a thread inside the server
  // namespace; counts the connections it served.
  bool StartEcho() {
    std::atomic<int> ready{0};
    echo_ = std::thread([this, &ready] {
      ScopedFd ns(open(("/run/netns/" + server_).c_str(), O_RDONLY | O_CLOEXEC));
      ScopedFd listener;
      if (ns.valid() && setns(ns.get(), CLONE_NEWNET) == 0) {
        listener.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(443);
        inet_pton(AF_INET, "203.0.113.10", &address.sin_addr);
        const int one = 1;
        setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener.get(), 8) != 0) {
          listener.Reset();
        }
      }
      ready = listener.valid() ? 1 : -1;
      while (listener.valid() && !stop_) {
        ScopedFd peer(accept(listener.get(), nullptr, nullptr));
        if (!peer.valid()) break;
        ++served_;
        char buffer[4096];
        for (ssize_t got; (got = read(peer.get(), buffer, sizeof(buffer))) > 0;) {
          if (write(peer.get(), buffer, static_cast<size_t>(got)) != got) break;
        }
      }
    });
    while (ready == 0) usleep(1000);
    return ready == 1;
  }
  int served() const { return served_; }

 private:
  std::string id_, client_, server_;
  TestCgroup cgroup_{"korva-redirect"};
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread echo_;
};

// A program of the cgroup that connects to 203.0.113.10:443 once told to,
// sends a line and prints what comes back.
std::vector<std::string> Program(const std::string& marker) {
  return {"/bin/bash", "-c",
          std::string("echo ready; read go; ") +
              "exec 3<>/dev/tcp/203.0.113.10/443 || exit 1; echo hello >&3; " +
              "read -r line <&3; echo \"got $line\" # " + marker};
}

TEST(VundoDrvRedirectTest, MarkedProgramsReachTheEchoServerThroughTheProxy) {
  KORVA_REQUIRE_ROOT("the kernel hooks");
  RedirectRig rig;
  ASSERT_TRUE(rig.ok()) << "namespaces, veth pair or cgroup could not be made";
  ASSERT_TRUE(rig.StartEcho());
  TempDir temp;
  ScopedRuntimeFolders folders(temp.path());
  const TraceLines trace(temp.Sub("trace.jsonl"));
  PipedChild daemon({std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--trace", trace.path(),
                     "--trace-level", "4", "--cgroup", rig.cgroup()});
  ASSERT_FALSE(daemon.WaitForPrefix("vundoDrv: started").empty()) << daemon.Output();

  // The proxy stand-in: the process-port client, in the cgroup, listening
  // on 127.0.0.1, with a rule for port 443.
  PipedChild proxy(rig.InClient({KORVA_PROCESS_PORT_CLIENT}));
  proxy.WriteLine("connect");
  ASSERT_EQ(proxy.WaitForPrefix("connected"), "connected");
  proxy.WriteLine("script marker-agent record 1 -");
  proxy.WriteLine("listen");
  const std::string listening = proxy.WaitForPrefix("listening ");
  ASSERT_FALSE(listening.empty());
  proxy.WriteLine("redirect-rules 443 " + listening.substr(10));
  ASSERT_EQ(proxy.WaitForPrefix("status "), "status 0x00000000");

  // A program the proxy marks 0x1 at its creation; it connects once its
  // record is stored (on Linux the record comes after the process starts).
  PipedChild agent(rig.InClient(Program("marker-agent")));
  ASSERT_EQ(agent.WaitForPrefix("ready"), "ready");
  ASSERT_FALSE(trace.WaitFor("ProcessTree", "Insert",
                             {{"rule.pid", std::to_string(agent.pid())}, {"flags", "0x00000001"}})
                   .isNull());
  proxy.WriteLine("relay");
  agent.WriteLine("go");
  EXPECT_EQ(agent.WaitForPrefix("got"), "got hello") << agent.Output();
  EXPECT_EQ(proxy.WaitForPrefix("query "),
            "query 0x00000000 " + std::to_string(agent.pid()) + " 203.0.113.10:443")
      << proxy.Output();
  EXPECT_FALSE(proxy.WaitForPrefix("relayed ").empty());
  EXPECT_FALSE(trace.WaitFor("TcpRedirect", "TraceRedirect",
                             {{"pid", std::to_string(agent.pid())}, {"o_port", "443"}})
                   .isNull());
  const int servedThroughProxy = rig.served();
  EXPECT_GE(servedThroughProxy, 1);

  // An unmarked program goes straight to the echo server.
  PipedChild plain(rig.InClient(Program("marker-plain")));
  ASSERT_EQ(plain.WaitForPrefix("ready"), "ready");
  ASSERT_FALSE(trace.WaitFor("ProcessTree", "Insert", {{"rule.pid", std::to_string(plain.pid())}})
                   .isNull());
  plain.WriteLine("go");
  EXPECT_EQ(plain.WaitForPrefix("got"), "got hello");
  EXPECT_EQ(proxy.FindText("query ", proxy.FindText("relayed ") + 1), std::string::npos);
  EXPECT_EQ(rig.served(), servedThroughProxy + 1);
}

}  // namespace
