#include "ipc/IpcGrpcClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/FrameworkMsgIds.h"
#include "framework/KoIpcMsgHandler.h"
#include "ipc/IpcServer.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "support/EventJournal.h"
#include "support/FileFixtures.h"
#include "support/IpcQueueingPeers.h"
#include "support/IpcReceiverFunction.h"
#include "support/LogCapture.h"
#include "support/LoopbackPorts.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva {
namespace {

using KorvaIPCModule::IPCMsg;

IPCMsg Message(const std::string& msgId, const std::string& uid = std::string()) {
  IPCMsg msg;
  msg.set_type(IPCMsg::COMMAND);
  msg.set_msg_id(msgId);
  msg.set_uid(uid);
  msg.add_content("payload of " + msgId);
  return msg;
}

// Text of a message as the journals note it.
std::string Describe(const IPCMsg& msg) {
  std::string text = msg.source() + ":" + msg.msg_id() + ":type" + std::to_string(msg.type());
  if (!msg.target().empty()) text += ":target=" + msg.target();
  if (!msg.uid().empty()) text += ":uid=" + msg.uid();
  if (msg.content_size() > 0) text += ":" + msg.content(0);
  return text;
}

// A master in this process whose handler notes what arrives in `master_`
// and answers every message with a uid by an EVENT "re-<msg_id>" with the
// same uid; and a client with short pauses.
class IpcGrpcClientTest : public ::testing::Test {
 protected:
  ~IpcGrpcClientTest() override {
    if (client_) client_->Stop();
    if (server_) server_->Stop();
  }

  void StartServer(int32_t basePort) {
    server_ = std::make_shared<IpcServer>(folder_);
    masterProcess_ = std::make_shared<IpcReceiverFunction>([this](const IPCMsg& msg) {
      if (msg.msg_id() == kProcessConnectedEvent) {
        master_.Add("connected:" + msg.content(0));
        return;
      }
      master_.Add(Describe(msg));
      if (msg.uid().empty()) return;
      IPCMsg answer = msg;
      answer.set_type(IPCMsg::EVENT);
      answer.set_msg_id("re-" + msg.msg_id());
      server_->Send(msg.source().substr(0, msg.source().find('.')), answer);
    });
    server_->RegisterDefaultHandle(std::make_shared<KoIpcMsgHandler>(masterProcess_));
    server_->Start(paths_, basePort, 1, false);
  }

  void StartClient(const std::string& clientId) {
    client_ = std::make_unique<IpcGrpcClient>(folder_, 10, 3, 10);
    client_->SetClientId(clientId);
    client_->AddReceiver(receiver_);
    client_->Start(paths_);
  }

  std::shared_ptr<QueueingReceiver> MakeReceiver(EventJournal& journal) {
    return std::make_shared<QueueingReceiver>(
        [&journal](const IPCMsg& msg) { journal.Add(Describe(msg)); });
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  const std::string folder_ = dir_.Sub("ipc");
  const KeyMaterialPaths paths_{folder_ + FComponentPath, folder_ + SFactorPath,
                                folder_ + TMaterialPath};
  EventJournal master_;
  EventJournal received_;
  std::shared_ptr<QueueingReceiver> receiver_ = MakeReceiver(received_);
  std::shared_ptr<IpcReceiverFunction> masterProcess_;
  std::shared_ptr<IpcServer> server_;
  std::unique_ptr<IpcGrpcClient> client_;
};

TEST_F(IpcGrpcClientTest, AnnouncesItselfFirstAndFillsOnlyMissingSources) {
  StartServer(0);
  StartClient("42");
  ASSERT_TRUE(master_.WaitFor("connected:42")) << master_.Dump();
  // The handshake: msg_id and source, nothing else.
  EXPECT_TRUE(master_.WaitFor("42:KORVA_EVENT_HEARTBEAT:type0"));

  IPCMsg anonymous = Message("plain");
  ASSERT_TRUE(client_->SendIpcMsg(anonymous, false));
  EXPECT_EQ(anonymous.source(), "");
  IPCMsg named = Message("named");
  named.set_source("42.module");
  ASSERT_TRUE(client_->SendIpcMsg(named, true));
  EXPECT_TRUE(master_.WaitFor("42:plain:type2:payload of plain"));
  EXPECT_TRUE(master_.WaitFor("42.module:named:type2:payload of named"));
  EXPECT_EQ(master_.Entries().at(1), "42:KORVA_EVENT_HEARTBEAT:type0") << master_.Dump();
}

TEST_F(IpcGrpcClientTest, ReceiversGetOrdinaryMessagesAndSendersTheirAnswers) {
  EventJournal second;
  std::shared_ptr<QueueingReceiver> secondReceiver = MakeReceiver(second);
  StartServer(0);
  client_ = std::make_unique<IpcGrpcClient>(folder_, 10, 3, 10);
  client_->SetClientId("5");
  EXPECT_FALSE(client_->AddReceiver(nullptr));
  client_->AddReceiver(receiver_);
  client_->AddReceiver(secondReceiver);
  client_->Start(paths_);
  ASSERT_TRUE(master_.WaitFor("connected:5"));

  IPCMsg answer;
  EXPECT_EQ(client_->SyncSendIpcMsg(Message("ask", "uid-1"), &answer, true, 60000), 0);
  EXPECT_EQ(Describe(answer), "5:re-ask:type3:uid=uid-1:payload of ask");

  for (const char* name : {"one", "two"}) {
    IPCMsg msg = Message(name);
    msg.set_source("0.master");
    ASSERT_TRUE(server_->Send("5", msg));
  }
  for (EventJournal* journal : {&received_, &second}) {
    ASSERT_TRUE(journal->WaitFor("0.master:two:type2:payload of two"));
    EXPECT_EQ(journal->Dump(),
              "0.master:one:type2:payload of one\n0.master:two:type2:payload of two\n");
  }
}

TEST_F(IpcGrpcClientTest, ConnectsOnceTheMasterListensOnThePortOfThePortFile) {
  const int port = FreePortRange(1);
  ASSERT_NE(port, 0);
  IpcPort file;
  file.mFolder = folder_;
  file.mPort = port;
  file.SavePort(false);

  StartClient("3");
  EXPECT_FALSE(client_->SendIpcMsg(Message("early"), false));
  StartServer(port);
  ASSERT_TRUE(master_.WaitFor("connected:3")) << master_.Dump();
  EXPECT_EQ(server_->GetListenPort(), port);
  EXPECT_TRUE(client_->SendIpcMsg(Message("late"), true));
  EXPECT_TRUE(master_.WaitFor("3:late:type2:payload of late"));
  EXPECT_EQ(master_.Count("3:early:type2:payload of early"), 0u);
}

TEST_F(IpcGrpcClientTest, StopEndsABlockedReadAndEverySendAfterwards) {
  StartServer(0);
  StartClient("8");
  ASSERT_TRUE(master_.WaitFor("connected:8"));
  // Once a message came in, the receive thread is reading again.
  ASSERT_TRUE(server_->Send("8", Message("ping")));
  ASSERT_TRUE(received_.WaitFor(":ping:type2:payload of ping"));
  LogCapture log;
  client_->Stop();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "IpcGrpcClient try cancel"));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "IpcGrpcClient ReceiveThread Stop successfully"));
  // The server has seen the stream end: it logs nothing more of it.
  ASSERT_TRUE(master_.WaitFor(":FRAMEWORK_EVT_PROCESS_DISCONNECTED:type3:8")) << master_.Dump();

  log.Clear();
  IPCMsg answer;
  EXPECT_FALSE(client_->SendIpcMsg(Message("after"), true));
  EXPECT_EQ(client_->SyncSendIpcMsg(Message("ask", "uid-2"), &answer, true, 60000), -1);
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

// A client that runs `onReconnect` right after its first reconnection has
// succeeded, before the receive thread goes on.
class HookedClient final : public IpcGrpcClient {
 public:
  HookedClient(const std::string& folder, std::function<void()> onReconnect)
      : IpcGrpcClient(folder, 10, 3, 10), onReconnect_(std::move(onReconnect)) {}
  bool ReConnect(const KeyMaterialPaths& paths) override {
    const bool connected = IpcGrpcClient::ReConnect(paths);
    if (connected && ++connects_ == 2) onReconnect_();
    return connected;
  }

 private:
  std::function<void()> onReconnect_;
  int connects_ = 0;
};

TEST_F(IpcGrpcClientTest, ARequestWrittenOnTheNewStreamRunsOnceAfterAReconnect) {
  const int port = FreePortRange(1);
  ASSERT_NE(port, 0);
  StartServer(port);
  std::thread asker;
  int32_t result = -5;
  IPCMsg answer;
  HookedClient* hooked = nullptr;
  auto client = std::make_unique<HookedClient>(folder_, [&] {
    asker = std::thread([&] {
      result = hooked->SyncSendIpcMsg(Message("ask", "uid-r"), &answer, true, 60000);
    });
    // The master has taken the request from the new stream before the
    // receive thread finishes its reconnection.
    ASSERT_TRUE(master_.WaitFor("6:ask:type2:uid=uid-r:payload of ask"));
  });
  hooked = client.get();
  client->SetClientId("6");
  client->AddReceiver(receiver_);
  client->Start(paths_);
  client_ = std::move(client);
  ASSERT_TRUE(master_.WaitFor("connected:6"));

  server_->Stop();
  StartServer(port);
  ASSERT_TRUE(master_.WaitFor("6:ask:type2:uid=uid-r:payload of ask"));
  asker.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Describe(answer), "6:re-ask:type3:uid=uid-r:payload of ask");
  ASSERT_TRUE(server_->Send("6", Message("after")));
  ASSERT_TRUE(received_.WaitFor(":after:type2:payload of after"));
  EXPECT_EQ(master_.Count("6:ask:type2:uid=uid-r:payload of ask"), 1u) << master_.Dump();
  EXPECT_EQ(received_.Count("6:re-ask:type3:uid=uid-r:payload of ask"), 0u) << received_.Dump();
}

TEST_F(IpcGrpcClientTest, AnEmptyServerCertificateIsNoReasonToTrustTheSystemRoots) {
  StartServer(0);
  // The system's roots, as gRPC falls back to them, hold the server's
  // certificate; the client's own copy is empty.
  const std::string roots = dir_.Sub("system-roots.pem");
  WriteFileBytes(roots, ReadFileBytes(folder_ + "/server.crt"));
  ScopedEnv systemRoots("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", roots);
  WriteFileBytes(folder_ + "/server.crt", "");
  LogCapture log;
  StartClient("9");
  const std::string refused = "[IpcGrpcClient] no server certificate in " + folder_ + "/server.crt";
  for (int i = 0; i < 2000 && log.Count(KORVA_LOG_ERROR, refused + ", not connecting") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(log.Count(KORVA_LOG_ERROR, refused + ", not connecting"), 2u) << log.Dump();
  EXPECT_EQ(master_.Count("connected:9"), 0u) << master_.Dump();
}

// A client that comes while the master still writes its files waits for
// its own key material instead of failing handshakes. (The key, as the
// server reads the client certificate only once it listens.)
TEST_F(IpcGrpcClientTest, WithoutItsOwnKeyTheClientWaitsForIt) {
  StartServer(0);
  const std::string& clientKey = paths_.thirdComponent;
  const std::string key = ReadFileBytes(clientKey);
  ASSERT_FALSE(key.empty());
  std::filesystem::remove(clientKey);
  LogCapture log;
  StartClient("9");
  const std::string refused =
      "[IpcGrpcClient] no client certificate and key in " + folder_ + ", not connecting";
  for (int i = 0; i < 2000 && log.Count(KORVA_LOG_ERROR, refused) < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(log.Count(KORVA_LOG_ERROR, refused), 2u) << log.Dump();
  EXPECT_EQ(master_.Count("connected:9"), 0u) << master_.Dump();

  WriteFileBytes(clientKey, key);
  EXPECT_TRUE(master_.WaitFor("connected:9")) << master_.Dump();
}

}  // namespace
}  // namespace korva
