// vundoDrv as its own process: each test starts one from build/stage with
// its own run folder and trace file, and a client of its process port
// (korva_process_port_client) where the test needs one. The driver asks
// its client about every process of the machine, other tests' too; each
// test reads only its own pids.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/CommPort.h"
#include "support/ChildRun.h"
#include "support/PipedChild.h"
#include "support/ProcessPortScript.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/ThreadAsNobody.h"
#include "support/TraceLines.h"

namespace {

const std::string kSystemPort = "{62d97d19-86df-4b32-b235-29c17df4545c}";
const std::string kProcessPort = "{4c200106-39c1-4b78-8a68-6258dfa10ce7}";
const std::set<std::string> kComponents = {"SystemPort", "Settings", "Net", "Process", "Filter"};

std::string Text(uint64_t value) { return std::to_string(value); }

class VundoDrvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "vundoDrv runs as root; run as root";
  }
  void TearDown() override {
    client_.reset();
    if (daemon_ && daemon_->pid() > 0) kill(daemon_->pid(), SIGTERM);
    daemon_.reset();
  }

  std::string Ports() const { return temp_.Sub("run") + "/ports"; }

  // Starts the daemon; false when it did not report its start.
  bool StartDaemon() {
    daemon_ = std::make_unique<PipedChild>(
        std::vector<std::string>{std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--trace",
                                 trace_.path()},
        SIGTERM);
    return !daemon_->WaitForPrefix("vundoDrv: started").empty();
  }
  // SIGTERM; the exit code.
  int StopDaemon() {
    kill(daemon_->pid(), SIGTERM);
    return daemon_->WaitForExit();
  }
  // Starts the process-port client and connects it.
  void StartClient() {
    client_ = std::make_unique<PipedChild>(std::vector<std::string>{KORVA_PROCESS_PORT_CLIENT});
    ASSERT_TRUE(client_->WriteLine("connect"));
    ASSERT_EQ(client_->WaitForPrefix("connected"), "connected") << client_->Output();
  }
  // The record insertion the trace shows for `pid` with `flags`.
  bool Inserted(uint32_t pid, const char* flags) const {
    return !trace_.WaitFor("ProcessTree", "Insert", {{"rule.pid", Text(pid)}, {"flags", flags}})
                .isNull();
  }

  TempDir temp_;
  ScopedRuntimeFolders folders_{temp_.path()};
  TraceLines trace_{temp_.Sub("trace.jsonl")};
  std::unique_ptr<PipedChild> daemon_;
  std::unique_ptr<PipedChild> client_;
};

TEST_F(VundoDrvTest, StartsWithBothPortsAndStopsInOrderOnSigterm) {
  ASSERT_TRUE(StartDaemon());
  struct stat st;
  ASSERT_EQ(stat(Ports().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const std::string& port : {kSystemPort, kProcessPort}) {
    ASSERT_EQ(stat((Ports() + "/" + port).c_str(), &st), 0) << port;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(StopDaemon(), 0);
  for (const std::string& port : {kSystemPort, kProcessPort}) {
    EXPECT_NE(stat((Ports() + "/" + port).c_str(), &st), 0) << port;
  }

  std::vector<std::string> stops;
  std::map<uint64_t, int> open;
  for (const Json::Value& e : trace_.Read()) {
    const Json::Value& fields = e["fields"];
    if (e["event"].asString() == "TraceLoggingFunction") {
      if (e["opcode"].asInt() == 1) {
        ++open[fields["Id"].asUInt64()];
        const std::string module = fields["Module"].asString();
        if (fields["Function"].asString() == "Stop" && kComponents.count(module)) {
          stops.push_back(module);
        }
      } else {
        --open[fields["Id"].asUInt64()];
      }
    } else if ((e["event"].asString() == "Process" || e["event"].asString() == "Filter") &&
               fields["Function"].asString() == "Stop") {
      stops.push_back(e["event"].asString());
    }
  }
  EXPECT_EQ(stops, (std::vector<std::string>{"SystemPort", "Settings", "Net", "Process", "Filter"}));
  // Ids are drawn from 1 on, each once (threads may write their events in
  // another order than they drew them).
  uint64_t expected = 1;
  for (const auto& [id, count] : open) {
    EXPECT_EQ(id, expected++);
    EXPECT_EQ(count, 0) << "scope " << id << " not closed once";
  }
  EXPECT_GT(expected, 1u);
}

TEST_F(VundoDrvTest, StrayFileAtTheProcessPortFailsTheStart) {
  ASSERT_EQ(mkdir(Ports().c_str(), 0700), 0);
  { std::ofstream(Ports() + "/" + kProcessPort) << "stray"; }
  daemon_ = std::make_unique<PipedChild>(
      std::vector<std::string>{std::string(KORVA_STAGE_DIR) + "/vundoDrv"});
  EXPECT_EQ(daemon_->WaitForExit(), 1);
  struct stat st;
  EXPECT_NE(stat((Ports() + "/" + kSystemPort).c_str(), &st), 0);
  ASSERT_EQ(stat((Ports() + "/" + kProcessPort).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(VundoDrvTest, OneClientAtATimeAndOnlyRoot) {
  ASSERT_TRUE(StartDaemon());
  const std::u16string port = u"\\{62d97d19-86df-4b32-b235-29c17df4545c}";
  std::unique_ptr<CommPort> first, second;
  ASSERT_EQ(CommPort::Connect(port, &first), S_OK);
  EXPECT_EQ(CommPort::Connect(port, &second), HResultFromWin32(1236));
  first.reset();
  ASSERT_FALSE(trace_.WaitFor("Comm", "DisconnectNotify").isNull());
  EXPECT_EQ(CommPort::Connect(port, &second), S_OK);
  second.reset();
  ASSERT_FALSE(trace_.WaitFor("Comm", "DisconnectNotify").isNull());

  // A client running as nobody is refused inside its connect call.
  const auto refused = OnThreadAsNobody([&] {
    std::unique_ptr<CommPort> client;
    return CommPort::Connect(port, &client);
  });
  EXPECT_EQ(refused, std::optional<HRESULT>(HResultFromWin32(5)));
}

TEST_F(VundoDrvTest, ExecsAreAskedAndTheAnswersStored) {
  ASSERT_TRUE(StartDaemon());
  StartClient();
  ASSERT_TRUE(ScriptAnswer(client_.get(), "1000.11", "record 5 tag-one"));
  ASSERT_TRUE(ScriptAnswer(client_.get(), "1000.12", "short"));
  ASSERT_TRUE(ScriptAnswer(client_.get(), "1000.13", "none"));

  // A shell that execs another program: each exec is asked about.
  ChildRun shell({"/bin/sh", "-c", "exec /usr/bin/sleep 1000.11"});
  const uint32_t pid = static_cast<uint32_t>(shell.child()->pid());
  const std::string prefix = "create " + Text(pid) + " " + Text(getpid()) + " 4112 ";
  EXPECT_FALSE(client_->WaitForText(prefix + "/usr/bin/sleep | /usr/bin/sleep 1000.11").empty())
      << client_->Output();
  EXPECT_NE(client_->FindText(prefix), std::string::npos);
  EXPECT_TRUE(Inserted(pid, "0x00000005"));
  EXPECT_FALSE(trace_.WaitFor("Process", "SendProcessCreate",
                              {{"pid", Text(pid)}, {"reply.flags", "0x00000005"}})
                   .isNull());

  // 79 bytes store nothing: the record stays the fork's.
  ChildRun shortAnswer({"/usr/bin/sleep", "1000.12"});
  const uint32_t shortPid = static_cast<uint32_t>(shortAnswer.child()->pid());
  EXPECT_FALSE(client_->WaitForText("replied " + Text(shortPid) + " 79").empty());
  // No answer within 3 s stores nothing; later processes are still asked.
  ChildRun silent({"/usr/bin/sleep", "1000.13"});
  const uint32_t silentPid = static_cast<uint32_t>(silent.child()->pid());
  EXPECT_FALSE(client_->WaitForText("create " + Text(silentPid) + " ").empty());
  EXPECT_FALSE(trace_.WaitFor("TraceLoggingFunction", "SendProcessCreate",
                              {{"Status", "0x00000102"}})
                   .isNull());
  ChildRun later({"/usr/bin/sleep", "1000.14"});
  const uint32_t laterPid = static_cast<uint32_t>(later.child()->pid());
  EXPECT_FALSE(trace_.WaitFor("Process", "SendProcessCreate", {{"pid", Text(laterPid)}}).isNull());
  const std::vector<Json::Value> stored = trace_.Find("Process", "SendProcessCreate");
  for (uint32_t none : {shortPid, silentPid}) {
    for (const Json::Value& e : stored) EXPECT_NE(e["fields"]["pid"].asUInt(), none);
  }
}


// Ends a process the test did not start and waits until it is gone.
bool KillAndWaitGone(pid_t pid) {
  kill(pid, SIGKILL);
  for (int i = 0; i < 2000; ++i) {
    if (kill(pid, 0) != 0) return true;
    usleep(10000);
  }
  return false;
}

TEST_F(VundoDrvTest, ClientDescendantsAndTerminations) {
  // Started before the driver: it never gets a record.
  auto early = std::make_unique<ChildRun>(std::vector<std::string>{"/usr/bin/sleep", "1000.20"});
  const uint32_t earlyPid = static_cast<uint32_t>(early->child()->pid());
  ASSERT_TRUE(StartDaemon());
  StartClient();
  auto recorded = std::make_unique<ChildRun>(std::vector<std::string>{"/usr/bin/sleep", "1000.21"});
  const uint32_t recordedPid = static_cast<uint32_t>(recorded->child()->pid());
  ASSERT_FALSE(trace_.WaitFor("Process", "SendProcessCreate", {{"pid", Text(recordedPid)}}).isNull());

  // A child of the client: exactly 0x10, never asked about. Its shell
  // starts a grandchild once the test writes to the fifo.
  const std::string fifo = temp_.Sub("go"), pidFile = temp_.Sub("grandchild");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    std::ofstream script(temp_.Sub("child.sh"));
    script << "read x < " << fifo << "\n/usr/bin/sleep 1000.22 &\necho $! > " << pidFile
           << ".tmp\nmv " << pidFile << ".tmp " << pidFile << "\nwait\n";
  }
  client_->WriteLine("spawn /bin/sh " + temp_.Sub("child.sh"));
  const std::string spawned = client_->WaitForPrefix("spawned ");
  const uint32_t child = static_cast<uint32_t>(std::stoul(spawned.substr(8)));
  ASSERT_NE(child, 0u);
  EXPECT_TRUE(Inserted(child, "0x00000010"));

  // The client gives its child 0x2 and 0x8: the grandchild gets 0x1 and 0x4.
  client_->WriteLine("rules 20488 1 " + Text(child) + " " + Text(client_->pid()) + " 1a tag");
  EXPECT_EQ(client_->WaitForPrefix("status "), "status 0x00000000");
  EXPECT_TRUE(Inserted(child, "0x0000001A"));
  { std::ofstream(fifo) << "go\n"; }
  std::string grandchildText;
  for (int i = 0; i < 2000 && grandchildText.empty(); ++i) {
    std::ifstream(pidFile) >> grandchildText;
    if (grandchildText.empty()) usleep(10000);
  }
  ASSERT_FALSE(grandchildText.empty());
  const uint32_t grandchild = static_cast<uint32_t>(std::stoul(grandchildText));
  EXPECT_TRUE(Inserted(grandchild, "0x0000001F"));

  // Ends: a recorded process is reported with 8 bytes; none for a process
  // without record or one whose parent carries 0x10. The driver reports
  // ends in the order they happen, so the last recorded end closes the
  // check.
  ASSERT_TRUE(KillAndWaitGone(grandchild));
  kill(early->child()->pid(), SIGKILL);
  early->child()->Wait(ChildProcess::kInfinite);
  recorded.reset();
  EXPECT_TRUE(client_->WaitForLine("terminate " + Text(recordedPid) + " 8"));
  EXPECT_EQ(client_->FindText("terminate " + Text(grandchild) + " "), std::string::npos);
  EXPECT_EQ(client_->FindText("terminate " + Text(earlyPid) + " "), std::string::npos);
  EXPECT_EQ(client_->FindText("create " + Text(child) + " "), std::string::npos);
  EXPECT_EQ(client_->FindText("create " + Text(grandchild) + " "), std::string::npos);
}

TEST_F(VundoDrvTest, RulesMessagesAndTheClientsEnd) {
  ASSERT_TRUE(StartDaemon());
  StartClient();
  ChildRun process({"/usr/bin/sleep", "1000.31"});
  const uint32_t pid = static_cast<uint32_t>(process.child()->pid());
  ASSERT_FALSE(trace_.WaitFor("Process", "SendProcessCreate", {{"pid", Text(pid)}}).isNull());

  const std::pair<std::string, std::string> cases[] = {
      {"rules 20488 0", "status 0x00000000"},
      {"rules 20487 0", "status 0xC000000D"},
      {"rules 20488 1 " + Text(pid) + " 1 8 tg", "status 0x00000000"},
      {"rules 20488 300 " + Text(pid) + " 1 4 -", "status 0x00000000"},
  };
  for (const auto& [command, answer] : cases) {
    const size_t mark = client_->LineCount();
    client_->WriteLine(command);
    EXPECT_EQ(client_->WaitForPrefix("status ", mark), answer) << command;
  }
  EXPECT_TRUE(Inserted(pid, "0x00000008"));
  EXPECT_TRUE(Inserted(pid, "0x00000004"));
  EXPECT_EQ(trace_.Find("Process", "OnClientMessage").size(), 3u);

  // The client's end: later creations are recorded without asking.
  client_->WriteLine("exit");
  EXPECT_EQ(client_->WaitForExit(), 0);
  ASSERT_FALSE(trace_.WaitFor("Comm", "DisconnectNotify").isNull());
  ChildRun later({"/usr/bin/sleep", "1000.32"});
  const uint32_t laterPid = static_cast<uint32_t>(later.child()->pid());
  EXPECT_TRUE(Inserted(laterPid, "0x00000000"));
  EXPECT_EQ(client_->FindText("create " + Text(laterPid) + " "), std::string::npos);
}

}  // namespace
