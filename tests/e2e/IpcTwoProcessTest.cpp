// The IPC between real processes: a master process running the IPC server
// and framework processes running IPC clients (tests/fixtures/IpcPeer.cpp),
// over mutual TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file/FileUtils.h"
#include "ipc/IpcCrt.h"
#include "ipc/IpcPort.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "support/LoopbackPorts.h"
#include "support/PipedChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

korva::KeyMaterialPaths PathsIn(const std::string& folder) {
  return {folder + FComponentPath, folder + SFactorPath, folder + TMaterialPath};
}

class IpcTwoProcessTest : public ::testing::Test {
 protected:
  // A master whose server tries `range` ports from `basePort` on; null,
  // with a failure, when it does not listen. `port` receives its port.
  std::unique_ptr<PipedChild> StartServer(int basePort, int range, int* port = nullptr) {
    auto server = std::make_unique<PipedChild>(std::vector<std::string>{
        KORVA_IPC_PEER, "server", folder_, std::to_string(basePort), std::to_string(range)});
    const std::string listening = server->WaitForPrefix("listening ");
    EXPECT_FALSE(listening.empty()) << server->Output();
    if (listening.empty()) return nullptr;
    if (port != nullptr) *port = std::stoi(listening.substr(10));
    return server;
  }

  std::unique_ptr<PipedChild> StartClient(const std::string& clientId,
                                          const std::string& folder) {
    return std::make_unique<PipedChild>(
        std::vector<std::string>{KORVA_IPC_PEER, "client", folder, clientId});
  }
  std::unique_ptr<PipedChild> StartClient(const std::string& clientId) {
    return StartClient(clientId, folder_);
  }

  // Sends `command` and answers the first line with `prefix` after it.
  static std::string Ask(PipedChild& peer, const std::string& command,
                         const std::string& prefix) {
    const size_t mark = peer.LineCount();
    peer.WriteLine(command);
    return peer.WaitForPrefix(prefix, mark);
  }

  int StoredPort() {
    korva::IpcPort file;
    file.mFolder = folder_;
    file.mPort = 0;
    file.LoadPort();
    return file.mPort;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  const std::string folder_ = dir_.Sub("ipc");
};

TEST_F(IpcTwoProcessTest, ExchangeMessagesBothWaysAndStopDuringABlockedRead) {
  std::unique_ptr<PipedChild> server = StartServer(0, 1);
  ASSERT_TRUE(server);
  std::unique_ptr<PipedChild> client = StartClient("c1");
  // The handshake registers the client and reaches the default handler
  // after the connect event.
  ASSERT_TRUE(server->WaitForLine("connected c1")) << server->Output();
  ASSERT_TRUE(server->WaitForLine("msg c1 KORVA_EVENT_HEARTBEAT -")) << server->Output();

  EXPECT_EQ(Ask(*client, "send hello world 1", "sent"), "sent 1");
  EXPECT_TRUE(server->WaitForLine("msg c1 hello world")) << server->Output();
  EXPECT_EQ(Ask(*server, "send c1 greet there", "sent"), "sent 1");
  EXPECT_TRUE(client->WaitForLine("msg 0.master greet there")) << client->Output();

  // Synchronous sends, each answered by the other side.
  EXPECT_EQ(Ask(*server, "syncsend c1 ask q1 60000", "answer"), "answer 0 re-ask -");
  EXPECT_EQ(Ask(*client, "syncsend query u1 60000", "answer"), "answer 0 re-query -");

  // Idle now: the client's receive thread is blocked in a read.
  EXPECT_EQ(Ask(*client, "stop", "stopped"), "stopped");
  EXPECT_EQ(client->WaitForExit(), 0);
  EXPECT_TRUE(server->WaitForLine("disconnected c1")) << server->Output();
  EXPECT_EQ(Ask(*server, "stop", "stopped"), "stopped");
  EXPECT_EQ(server->WaitForExit(), 0);
}

TEST_F(IpcTwoProcessTest, AClientWithAForeignCertificateFailsTheHandshake) {
  std::unique_ptr<PipedChild> server = StartServer(0, 1);
  ASSERT_TRUE(server);

  // A folder with the master's certificate and port, but a self-signed
  // client certificate and key of its own.
  const std::string foreign = dir_.Sub("foreign");
  fs::create_directories(foreign + "/engineConfig");
  fs::create_directories(foreign + "/metaData");
  korva::IpcCrt(foreign).GenerateClientCrt(PathsIn(foreign));
  ASSERT_TRUE(fs::exists(foreign + ClientKeyPath));
  fs::copy_file(folder_ + ServerCertPath, foreign + ServerCertPath);
  fs::copy_file(folder_ + IpcPortConfPath, foreign + IpcPortConfPath);

  std::unique_ptr<PipedChild> intruder = StartClient("intruder", foreign);
  EXPECT_FALSE(intruder->WaitForPrefix("log [IpcGrpcClient] Connect ipc failed state:").empty())
      << intruder->Output();
  EXPECT_EQ(Ask(*intruder, "send sneak in 0", "sent"), "sent 0");

  // The master serves the others as before.
  std::unique_ptr<PipedChild> client = StartClient("c2");
  ASSERT_TRUE(server->WaitForLine("connected c2")) << server->Output();
  EXPECT_EQ(server->CountLines("connected intruder"), 0u) << server->Output();
  EXPECT_EQ(server->CountLines("msg intruder sneak in"), 0u);
}

TEST_F(IpcTwoProcessTest, ASecondStreamOfAnIdIsCancelledWhileTheFirstKeepsWorking) {
  std::unique_ptr<PipedChild> server = StartServer(0, 1);
  ASSERT_TRUE(server);
  std::unique_ptr<PipedChild> first = StartClient("dup");
  ASSERT_TRUE(server->WaitForLine("connected dup")) << server->Output();

  std::unique_ptr<PipedChild> second = StartClient("dup");
  EXPECT_TRUE(server->WaitForLine("log Module(dup) has connected, reject")) << server->Output();

  EXPECT_EQ(Ask(*server, "send dup only first", "sent"), "sent 1");
  EXPECT_TRUE(first->WaitForLine("msg 0.master only first")) << first->Output();
  EXPECT_EQ(Ask(*first, "send alive yes 0", "sent"), "sent 1");
  EXPECT_TRUE(server->WaitForLine("msg dup alive yes")) << server->Output();
  EXPECT_EQ(server->CountLines("connected dup"), 1u);
  EXPECT_EQ(second->CountLines("msg 0.master only first"), 0u);
}

TEST_F(IpcTwoProcessTest, TheServerMovesPastATakenBasePortAndTheClientFollows) {
  const int base = FreePortRange(2);
  ASSERT_NE(base, 0);
  PortBlocker taken(base);
  ASSERT_EQ(taken.port(), base);

  int port = 0;
  std::unique_ptr<PipedChild> server = StartServer(base, 3, &port);
  ASSERT_TRUE(server);
  EXPECT_EQ(port, base + 1);
  EXPECT_EQ(StoredPort(), base + 1);

  std::unique_ptr<PipedChild> client = StartClient("c3");
  EXPECT_TRUE(server->WaitForLine("connected c3")) << server->Output();
}

TEST_F(IpcTwoProcessTest, TheClientFollowsARestartedServerWithNewMaterialAndPort) {
  int firstPort = 0;
  std::unique_ptr<PipedChild> server = StartServer(0, 1, &firstPort);
  ASSERT_TRUE(server);
  std::unique_ptr<PipedChild> client = StartClient("c4");
  ASSERT_TRUE(server->WaitForLine("connected c4")) << server->Output();
  const std::string firstCertificate = FileUtils::ReadFromFile(folder_ + ClientCertPath, false);

  EXPECT_EQ(Ask(*server, "stop", "stopped"), "stopped");
  EXPECT_EQ(server->WaitForExit(), 0);
  // The old port is taken meanwhile: the new master moves on.
  PortBlocker taken(firstPort);
  ASSERT_EQ(taken.port(), firstPort);
  int secondPort = 0;
  server = StartServer(0, 3, &secondPort);
  ASSERT_TRUE(server);
  EXPECT_NE(secondPort, firstPort);
  EXPECT_NE(FileUtils::ReadFromFile(folder_ + ClientCertPath, false), firstCertificate);

  ASSERT_TRUE(server->WaitForLine("connected c4")) << server->Output() << client->Output();
  EXPECT_EQ(Ask(*client, "syncsend again u5 60000", "answer"), "answer 0 re-again -");
  EXPECT_TRUE(server->WaitForLine("msg c4 again -"));
}

}  // namespace
