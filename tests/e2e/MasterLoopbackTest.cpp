// The master process end to end: a KoProcessMaster in this process, with
// recorder modules of its own and of an enabled product, a real IPC server
// on 127.0.0.1, and real client processes (tests/fixtures/IpcPeer.cpp) that
// stand in for the framework's other processes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/KoProcessMaster.h"
#include "ipc/IpcPort.h"
#include "platform/ScopedFd.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/PipedChild.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Bounds a wait only so that a broken test ends.
template <typename Done>
bool WaitUntil(Done done) {
  const auto limit = std::chrono::steady_clock::now() + RecorderFolder::kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Accepts(int port) {
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

class MasterLoopbackTest : public testing::Test {
 protected:
  MasterLoopbackTest() {
    folder_.WritePolicy(R"({"ipc": {"conf_location": "ipc", "default_port": 0,
                                    "default_port_range": 1},
      "modules": [)" + folder_.Module("m") + ", " +
                        folder_.Module("s", "recorder", R"(, "answer": {"data": "served"})") + R"(],
      "routing": {
        "commands": [{"command": "C", "destination": "m"}, {"command": "ASK", "destination": "s"},
                     {"command": "TO2", "destination": "c2.y"}],
        "events": [{"event": "FRAMEWORK_EVT_PROCESS_CONNECTED", "destinations": ["m"]},
                   {"event": "FRAMEWORK_EVT_PROCESS_DISCONNECTED", "destinations": ["m"]},
                   {"event": "E", "destinations": ["m", "c2.y"]}]}})");
    // An enabled product: a module of its own and a process to launch.
    folder_.AddProduct("p1", R"({"product": {"id": "p1"}, "modules": [)" + folder_.Module("pm") +
                                 R"(], "processes": [{"id": "9", "location": "bin/tool"}],
        "routing": {"commands": [{"command": "PC", "destination": "pm"}]}})");
    CopySignedFile(KORVA_TEST_ARGV_RECORDER, dir_.Sub("products/p1/bin/tool"));
    WriteFileBytes(dir_.Sub("products/settings.json"), R"({"base": ["p1"]})");
    fs::create_directories(dir_.Sub("argv"));
  }
  ~MasterLoopbackTest() override {
    if (master_) master_->Stop();
  }

  // The port the master's server recorded once it listens; 0 when it never
  // did.
  int ListenPort() {
    korva::IpcPort file;
    file.mFolder = ipc_folder_;
    WaitUntil([&] {
      file.mPort = 0;
      file.LoadPort();
      return file.mPort != 0;
    });
    return file.mPort;
  }

  std::unique_ptr<PipedChild> StartClient(const std::string& client_id) {
    return std::make_unique<PipedChild>(
        std::vector<std::string>{KORVA_IPC_PEER, "client", ipc_folder_, client_id});
  }

  // `line` written to `client`; true when it reported the message sent.
  static bool Send(PipedChild& client, const std::string& line) {
    const size_t mark = client.LineCount();
    client.WriteLine(line);
    return client.WaitForPrefix("sent", mark) == "sent 1";
  }

  // The arguments of the product process the master launched.
  std::vector<std::string> LaunchedArgv(pid_t* pid) {
    std::string file;
    WaitUntil([&] {
      for (const auto& entry : fs::directory_iterator(dir_.Sub("argv"))) {
        const std::string name = entry.path().filename().string();
        if (name.find(".partial") == std::string::npos) file = name;
      }
      return !file.empty();
    });
    if (file.empty()) return {};
    *pid = std::stoi(file.substr(5));
    return ReadLines(dir_.Sub("argv/" + file));
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.Sub("runtime")};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  ScopedEnv argv_dir_{"KORVA_TEST_ARGV_DIR", dir_.Sub("argv")};
  RecorderFolder folder_{dir_};
  const std::string ipc_folder_ = dir_.Sub("ipc");
  std::shared_ptr<korva::KoProcessMaster> master_;
};

TEST_F(MasterLoopbackTest, RoutesBetweenProcessesAndModulesAndStopsInOrder) {
  korva::IpcInfo ipc;
  ipc.conf_location = "ipc";
  ipc.default_port = 0;
  ipc.default_port_range = 1;
  master_ = std::make_shared<korva::KoProcessMaster>(dir_.path(), ipc);
  ASSERT_TRUE(master_->Init());
  master_->Run();
  const int port = ListenPort();
  ASSERT_NE(port, 0);

  // The enabled product's process was launched with both policies and its
  // process id.
  pid_t product_pid = 0;
  const std::vector<std::string> argv = LaunchedArgv(&product_pid);
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[3], "9");

  // Each handshake raises the connected event at the master's module.
  std::unique_ptr<PipedChild> c1 = StartClient("c1");
  std::unique_ptr<PipedChild> c2 = StartClient("c2");
  ASSERT_TRUE(folder_.WaitForLine("OnEvent m m FRAMEWORK_EVT_PROCESS_CONNECTED - 0 c1"))
      << folder_.Dump();
  ASSERT_TRUE(folder_.WaitForLine("OnEvent m m FRAMEWORK_EVT_PROCESS_CONNECTED - 0 c2"));

  // From client 1 to a module of client 2: forwarded unchanged.
  ASSERT_TRUE(Send(*c1, "sendas 3 c1.x c2.y.z HELLO hi u-7"));
  EXPECT_TRUE(c2->WaitForLine("ipc 3 c1.x c2.y.z u-7 0 HELLO hi")) << c2->Output();

  // Empty targets: routed by the master's policy, to its own modules, to a
  // product's module and to client 2.
  ASSERT_TRUE(Send(*c1, "sendas 2 c1.x - C data -"));
  ASSERT_TRUE(Send(*c1, "sendas 2 c1.x - PC - -"));
  ASSERT_TRUE(Send(*c1, "sendas 3 c1.x - E ev -"));
  ASSERT_TRUE(Send(*c1, "sendas 2 c1.x - TO2 cmd -"));
  EXPECT_TRUE(folder_.WaitForLine("OnCommand m c1.x C - data")) << folder_.Dump();
  EXPECT_TRUE(folder_.WaitForLine("OnCommand pm c1.x PC - -")) << folder_.Dump();
  EXPECT_TRUE(folder_.WaitForLine("OnEvent m m E - 0 ev")) << folder_.Dump();
  EXPECT_TRUE(c2->WaitForLine("ipc 3 - c2.y - 0 E ev")) << c2->Output();
  EXPECT_TRUE(c2->WaitForLine("ipc 2 c1.x c2.y - 0 TO2 cmd")) << c2->Output();

  // Requests answered back across the master: by a master module, and by
  // the host for a command that nothing serves.
  ASSERT_TRUE(Send(*c1, "sendas 2 c1.x - ASK q u-5"));
  ASSERT_TRUE(Send(*c1, "sendas 2 c1.x - NOPE - u-4"));
  EXPECT_TRUE(c1->WaitForLine("ipc 3 - c1.x u-5 0 ASK served")) << c1->Output();
  EXPECT_TRUE(c1->WaitForLine("ipc 3 - c1.x u-4 4 NOPE -")) << c1->Output();

  // A third process comes and goes.
  std::unique_ptr<PipedChild> c3 = StartClient("c3");
  ASSERT_TRUE(folder_.WaitForLine("OnEvent m m FRAMEWORK_EVT_PROCESS_CONNECTED - 0 c3"));
  c3->WriteLine("stop");
  EXPECT_EQ(c3->WaitForExit(), 0);
  EXPECT_TRUE(folder_.WaitForLine("OnEvent m m FRAMEWORK_EVT_PROCESS_DISCONNECTED - 0 c3"))
      << folder_.Dump();

  // Stop: the modules go first, every client still connected is told to
  // exit (the one that left is not written to), then the server closes and
  // the launched process is ended.
  LogCapture log;
  master_->Stop();
  master_.reset();
  EXPECT_EQ(folder_.Calls("Stop"), std::vector<std::string>({"m", "pm", "s"}));
  for (PipedChild* client : {c1.get(), c2.get()}) {
    const std::string exit_line = "ipc 3 - " + std::string(client == c1.get() ? "c1." : "c2.") +
                                  " - 0 KORVA_COMMAND_EXIT -";
    EXPECT_TRUE(client->WaitForLine(exit_line)) << client->Output();
  }
  // Both exits were written before the server began to stop.
  const std::vector<LogCapture::Line> lines = log.lines();
  auto position = [&](const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].message.rfind(prefix, 0) == 0) return i;
    }
    return lines.size();
  };
  const size_t server_stop = position("Stop Ipc Server...");
  ASSERT_LT(server_stop, lines.size()) << log.Dump();
  EXPECT_LT(position("write to module:c1 success, msgId KORVA_COMMAND_EXIT"), server_stop);
  EXPECT_LT(position("write to module:c2 success, msgId KORVA_COMMAND_EXIT"), server_stop);
  EXPECT_FALSE(log.Has(KORVA_LOG_ERROR, "Cannot find client(c3)")) << log.Dump();
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_ERROR, "write to module:c3")) << log.Dump();
  EXPECT_FALSE(Accepts(port));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists("/proc/" + std::to_string(product_pid)); }));

  // The modules saw only what was theirs.
  EXPECT_EQ(folder_.Calls("OnCommand"),
            std::vector<std::string>({"m c1.x C - data", "pm c1.x PC - -", "s c1.x ASK u-5 q"}));
  for (PipedChild* client : {c1.get(), c2.get()}) {
    client->WriteLine("stop");
    EXPECT_EQ(client->WaitForExit(), 0);
  }
}

}  // namespace
