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
#include <memory>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/ScopedFd.h"
#include "support/Eventually.h"
#include "support/PipedChild.h"
#include "support/ProcessPortScript.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/SocketAddresses.h"
#include "support/TempDir.h"
#include "support/VethRig.h"
#include "support/TraceLines.h"

namespace {

// The rig's namespaces: "client" (203.0.113.1, 2001:db8::1) where the
// proxy stand-in and the programs run, and "server" with the echo servers.
class RedirectRig : public VethRig {
 public:
  RedirectRig() : VethRig("r", "vc", "vs") {
    addressed_ = VethRig::ok() && Ip(0, "addr add 203.0.113.1/24 dev vc") &&
                 Ip(1, "addr add 203.0.113.10/24 dev vs") &&
                 Ip(0, "addr add 2001:db8::1/64 dev vc nodad") &&
                 Ip(1, "addr add 2001:db8::10/64 dev vs nodad");
  }
  ~RedirectRig() {
    // A shut-down listener ends the echo thread's accept.
    for (int fd : listeners_) shutdown(fd, SHUT_RDWR);
    for (std::thread& echo : echoes_) echo.join();
  }

  bool ok() const { return addressed_; }
  std::vector<std::string> InClient(std::vector<std::string> argv) const {
    return InFirst(std::move(argv));
  }

  // The echo servers at port 443 of both addresses, each on a thread inside
  // the server namespace; `served` counts the connections they served.
  bool StartEcho() { return StartEcho(Ipv4Endpoint("203.0.113.10", 443)) &&
                            StartEcho(Ipv6Endpoint("2001:db8::10", 443)); }
  int served() const { return served_; }

 private:
  template <typename Address>
  bool StartEcho(Address address) {
    std::atomic<int> ready{-2};
    echoes_.push_back(Thread(1, [this, address, &ready](bool entered) {
      ScopedFd listener;
      if (entered) {
        listener.Reset(socket(reinterpret_cast<const sockaddr*>(&address)->sa_family,
                              SOCK_STREAM | SOCK_CLOEXEC, 0));
      }
      const int one = 1;
      setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
          listen(listener.get(), 8) != 0) {
        listener.Reset();
      }
      ready = listener.valid() ? listener.get() : -1;
      while (listener.valid()) {
        ScopedFd peer(accept(listener.get(), nullptr, nullptr));
        if (!peer.valid()) break;
        ++served_;
        char buffer[4096];
        for (ssize_t got; (got = read(peer.get(), buffer, sizeof(buffer))) > 0;) {
          if (write(peer.get(), buffer, static_cast<size_t>(got)) != got) break;
        }
      }
    }));
    while (ready == -2) usleep(1000);
    if (ready >= 0) listeners_.push_back(ready);
    return ready >= 0;
  }

  bool addressed_ = false;
  std::atomic<int> served_{0};
  std::vector<int> listeners_;
  std::vector<std::thread> echoes_;
};

// A program of the cgroup that connects to `server` port 443 once told to,
// sends a line and prints what comes back.
std::vector<std::string> Program(const std::string& marker,
                                 const std::string& server = "203.0.113.10") {
  return {"/bin/bash", "-c",
          "echo ready; read go; exec 3<>/dev/tcp/" + server + "/443 || exit 1; " +
              "echo hello >&3; read -r line <&3; echo \"got $line\" # " + marker};
}

// The rig, vundoDrv attached to its cgroup, and the proxy stand-in: the
// process-port client in the cgroup, which marks programs whose command
// line holds "marker-agent" 0x1 at their creation.
class VundoDrvRedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_ROOT("the kernel hooks");
    rig_ = std::make_unique<RedirectRig>();
    ASSERT_TRUE(rig_->ok()) << "namespaces, veth pair or cgroup could not be made";
    ASSERT_TRUE(rig_->StartEcho());
    folders_ = std::make_unique<ScopedRuntimeFolders>(temp_.path());
    trace_ = std::make_unique<TraceLines>(temp_.Sub("trace.jsonl"));
    daemon_ = std::make_unique<PipedChild>(std::vector<std::string>{
        std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--trace", trace_->path(), "--trace-level",
        "4", "--cgroup", rig_->cgroup(), "--tag-interfaces", "", "--route-netns", rig_->path(0)},
        SIGTERM);
    ASSERT_FALSE(daemon_->WaitForPrefix("vundoDrv: started").empty()) << daemon_->Output();
    proxy_ = std::make_unique<PipedChild>(rig_->InClient({KORVA_PROCESS_PORT_CLIENT}));
    proxy_->WriteLine("connect");
    ASSERT_EQ(proxy_->WaitForPrefix("connected"), "connected");
    ASSERT_TRUE(ScriptAnswer(proxy_.get(), "marker-agent", "record 1 -"));
  }
  void TearDown() override {
    proxy_.reset();
    daemon_.reset();
    rig_.reset();
  }

  // The port a fixture listens on, for `family` "" (IPv4) or "v6".
  static std::string Listen(PipedChild* fixture, const std::string& family = "") {
    const size_t mark = fixture->LineCount();
    fixture->WriteLine("listen " + family);
    const std::string listening = fixture->WaitForPrefix("listening ", mark);
    return listening.empty() ? "" : listening.substr(10);
  }
  void SendRules(const std::string& target, const std::string& family = "") {
    const size_t mark = proxy_->LineCount();
    proxy_->WriteLine("redirect-rules 443 " + target + " " + family);
    ASSERT_EQ(proxy_->WaitForPrefix("status ", mark), "status 0x00000000");
  }
  // Starts a program and waits until the driver stored its record.
  std::unique_ptr<PipedChild> Start(const std::string& marker,
                                    const std::string& server = "203.0.113.10") {
    auto program = std::make_unique<PipedChild>(rig_->InClient(Program(marker, server)));
    EXPECT_EQ(program->WaitForPrefix("ready"), "ready");
    const std::string flags = marker.rfind("marker-agent", 0) == 0 ? "0x00000001" : "0x00000000";
    EXPECT_FALSE(trace_->WaitFor("ProcessTree", "Insert",
                                 {{"rule.pid", std::to_string(program->pid())}, {"flags", flags}})
                     .isNull());
    return program;
  }
  // Runs a program that must reach the echo server directly.
  void ExpectStraight(const std::string& marker) {
    const int served = rig_->served();
    std::unique_ptr<PipedChild> program = Start(marker);
    program->WriteLine("go");
    EXPECT_EQ(program->WaitForPrefix("got"), "got hello") << marker;
    EXPECT_EQ(rig_->served(), served + 1) << marker;
    EXPECT_TRUE(trace_->Find("TcpRedirect", "TraceRedirect").empty()) << marker;
  }
  // A marked program reaches `server` through the proxy, which learns
  // where it was going from its RedirectQuery.
  void ExpectThroughProxy(const std::string& server, const std::string& shown) {
    std::unique_ptr<PipedChild> agent = Start("marker-agent", server);
    proxy_->WriteLine("relay");
    agent->WriteLine("go");
    EXPECT_EQ(agent->WaitForPrefix("got"), "got hello") << agent->Output();
    EXPECT_EQ(proxy_->WaitForPrefix("query "),
              "query 0x00000000 " + std::to_string(agent->pid()) + " " + shown + ":443")
        << proxy_->Output();
    EXPECT_FALSE(proxy_->WaitForPrefix("relayed ").empty());
    EXPECT_FALSE(trace_->WaitFor("TcpRedirect", "TraceRedirect",
                                 {{"pid", std::to_string(agent->pid())}, {"o_port", "443"}})
                     .isNull());
    EXPECT_GE(rig_->served(), 1);
  }

  TempDir temp_;
  std::unique_ptr<RedirectRig> rig_;
  std::unique_ptr<ScopedRuntimeFolders> folders_;
  std::unique_ptr<TraceLines> trace_;
  std::unique_ptr<PipedChild> daemon_;
  std::unique_ptr<PipedChild> proxy_;
};

TEST_F(VundoDrvRedirectTest, MarkedProgramsReachTheEchoServerThroughTheProxy) {
  SendRules(Listen(proxy_.get()));
  ExpectThroughProxy("203.0.113.10", "203.0.113.10");
  const int servedThroughProxy = rig_->served();

  // An unmarked program goes straight to the echo server.
  std::unique_ptr<PipedChild> plain = Start("marker-plain");
  plain->WriteLine("go");
  EXPECT_EQ(plain->WaitForPrefix("got"), "got hello");
  EXPECT_EQ(rig_->served(), servedThroughProxy + 1);
  for (const Json::Value& redirect : trace_->Find("TcpRedirect", "TraceRedirect")) {
    EXPECT_NE(TraceLines::Text(redirect["fields"]["pid"]), std::to_string(plain->pid()));
  }
}

TEST_F(VundoDrvRedirectTest, MarkedIpv6ProgramsReachTheEchoServerThroughTheProxy) {
  SendRules(Listen(proxy_.get(), "v6"), "v6");
  ExpectThroughProxy("2001:db8::10", "[2001:db8::10]");
}

TEST_F(VundoDrvRedirectTest, MarkedProgramsGoStraightWithoutTheClientsListener) {
  // The rule names a port nobody listens on.
  ASSERT_FALSE(Listen(proxy_.get()).empty());
  SendRules("1");
  ExpectStraight("marker-agent-missing");

  // The rule names the listener of a process other than the process-port
  // client.
  PipedChild other(rig_->InClient({KORVA_PROCESS_PORT_CLIENT}));
  const std::string port = Listen(&other);
  ASSERT_FALSE(port.empty());
  SendRules(port);
  ExpectStraight("marker-agent-other");
}

// The flags of the stored answers for `pid`, in order.
std::vector<std::string> StoredAnswers(const TraceLines& trace, int pid) {
  std::vector<std::string> flags;
  for (const Json::Value& e : trace.Find("Process", "SendProcessCreate")) {
    if (TraceLines::Text(e["fields"]["pid"]) == std::to_string(pid)) {
      flags.push_back(TraceLines::Text(e["fields"]["reply.flags"]));
    }
  }
  return flags;
}

// The connect a shell makes to the echo server through the rig; every
// wait of the agents' shells is bounded, so none outlives a failed test.
constexpr char kConnect[] =
    "exec 3<>/dev/tcp/203.0.113.10/443 || exit 1; echo hello >&3; read -t 20 -r line <&3; "
    "echo \"got $line\"\n";

class VundoDrvMarkTest : public VundoDrvRedirectTest {
 protected:
  // Runs `script` as an agent: a shell whose command line alone holds
  // "marker-root" (the shells and `ip` before it do not), so one answer
  // of the client marks it.
  std::unique_ptr<PipedChild> StartAgent(const std::string& script) {
    const std::string file = temp_.Sub("agent-" + std::to_string(++agents_) + ".sh");
    std::ofstream(file) << script;
    return std::make_unique<PipedChild>(
        rig_->InClient({"/bin/bash", "-c", "exec -a marker-\"root\" /bin/bash " + file}));
  }
  // Waits until the driver stored the client's mark of `pid`; the number
  // of answers stored for it by then.
  size_t WaitForMark(int pid) {
    std::vector<std::string> answers;
    EXPECT_TRUE(Eventually(
        [&] {
          answers = StoredAnswers(*trace_, pid);
          return std::find(answers.begin(), answers.end(), "0x00000013") != answers.end();
        },
        std::chrono::seconds(20)));
    return answers.size();
  }
  int agents_ = 0;
};

// An agent (marked 0x13, as the tracker marks an agent's root) execs
// another image in place, which the client does not mark: once that
// answer is stored, the new image's connect still goes through the proxy.
TEST_F(VundoDrvMarkTest, AMarkedProgramKeepsItsMarkAcrossAnExecInPlace) {
  ASSERT_TRUE(ScriptAnswer(proxy_.get(), "marker-root", "record 13 -"));
  SendRules(Listen(proxy_.get()));
  const std::string inner = temp_.Sub("in-place.sh");
  std::ofstream(inner) << "echo again; read -t 20 go; " << kConnect;
  std::unique_ptr<PipedChild> agent =
      StartAgent("echo ready; read -t 20 go; exec /bin/bash " + inner + "\n");
  ASSERT_EQ(agent->WaitForPrefix("ready"), "ready");
  const size_t marked = WaitForMark(agent->pid());
  agent->WriteLine("go");
  ASSERT_EQ(agent->WaitForPrefix("again"), "again");
  // The answer for the image in place says nothing, so the marks stay.
  std::vector<std::string> answers;
  ASSERT_TRUE(Eventually(
      [&] { return (answers = StoredAnswers(*trace_, agent->pid())).size() > marked; },
      std::chrono::seconds(20)));
  EXPECT_EQ(answers[marked], "0x00000013");
  proxy_->WriteLine("relay");
  agent->WriteLine("go");
  EXPECT_EQ(agent->WaitForPrefix("got"), "got hello") << agent->Output();
  EXPECT_EQ(proxy_->WaitForPrefix("query "),
            "query 0x00000000 " + std::to_string(agent->pid()) + " 203.0.113.10:443")
      << proxy_->Output();
}

// An agent forks a child at once, before the client's answer for the
// agent comes (it comes 300 ms late): the child's connect after that goes
// through the proxy. So does the connect of a child forked once the agent
// is marked, made at once.
TEST_F(VundoDrvMarkTest, ChildrenForkedRightAfterTheAgentsExecAreRedirected) {
  ASSERT_TRUE(ScriptAnswer(proxy_.get(), "marker-root", "slow 13 -"));
  SendRules(Listen(proxy_.get()));
  std::unique_ptr<PipedChild> agent = StartAgent(
      std::string("( echo forked; read -t 20 go; ") + kConnect + " ); read -t 20 go; ( " +
      kConnect +
      " ); echo done\n");
  ASSERT_EQ(agent->WaitForPrefix("forked"), "forked");
  WaitForMark(agent->pid());
  for (int child = 0; child < 2; ++child) {
    const size_t mark = agent->LineCount();
    const size_t proxyMark = proxy_->LineCount();
    proxy_->WriteLine("relay");
    agent->WriteLine("go");
    EXPECT_EQ(agent->WaitForPrefix("got", mark), "got hello") << agent->Output();
    const std::string query = proxy_->WaitForPrefix("query ", proxyMark);
    ASSERT_EQ(query.rfind("query 0x00000000 ", 0), 0u) << child << ": " << proxy_->Output();
    EXPECT_NE(query.find(" 203.0.113.10:443"), std::string::npos) << query;
    EXPECT_EQ(query.find(" " + std::to_string(agent->pid()) + " "), std::string::npos)
        << "the child's own connection";
  }
  EXPECT_EQ(agent->WaitForPrefix("done"), "done");
}

}  // namespace
