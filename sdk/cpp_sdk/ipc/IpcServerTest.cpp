#include "ipc/IpcServer.h"

#include <unistd.h>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/FrameworkMsgIds.h"
#include "framework/KoIpcMsgHandler.h"
#include "ipc/IpcCrt.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "security/CryptoUtils.h"
#include "support/EventJournal.h"
#include "support/IpcReceiverFunction.h"
#include "support/LogCapture.h"
#include "support/LoopbackPorts.h"
#include "support/RunningChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva {
namespace {

using KorvaIPCModule::IPCMsg;
using RawStream = grpc::ClientReaderWriter<IPCMsg, IPCMsg>;

IPCMsg Message(const std::string& source, const std::string& msgId,
               const std::string& uid = std::string()) {
  IPCMsg msg;
  msg.set_type(IPCMsg::EVENT);
  msg.set_source(source);
  msg.set_msg_id(msgId);
  msg.set_uid(uid);
  msg.add_content("payload of " + msgId);
  return msg;
}

// One stream opened on the server with the client's TLS material, driven by
// hand so that the test chooses every message.
struct RawClient {
  grpc::ClientContext context;
  std::unique_ptr<KorvaIPCModule::IPC::Stub> stub;
  std::unique_ptr<RawStream> stream;

  // Ends the stream from the client side and answers the server's status.
  grpc::Status Close() {
    stream->WritesDone();
    IPCMsg ignored;
    while (stream->Read(&ignored)) {
    }
    return stream->Finish();
  }
};

class IpcServerTest : public ::testing::Test {
 protected:
  ~IpcServerTest() override {
    if (server_) server_->Stop();
  }

  // Starts a server whose default handler notes "connected:<id>",
  // "disconnected:<id>" and "<source>:<msg_id>" and waits until it listens
  // (false when it never does). `prepared`: the key material is begun
  // before the handler is registered, as the master does.
  bool StartServer(int32_t basePort, int32_t range, bool prepared = false) {
    server_ = std::make_shared<IpcServer>(folder_);
    if (prepared) server_->PrepareKeyMaterial(paths_, false);
    masterProcess_ = std::make_shared<IpcReceiverFunction>([this](const IPCMsg& msg) {
      if (msg.msg_id() == kProcessConnectedEvent) {
        journal_.Add("connected:" + msg.content(0));
      } else if (msg.msg_id() == kProcessDisconnectedEvent) {
        journal_.Add("disconnected:" + msg.content(0));
      } else {
        journal_.Add(msg.source() + ":" + msg.msg_id());
      }
    });
    server_->RegisterDefaultHandle(std::make_shared<KoIpcMsgHandler>(masterProcess_));
    server_->Start(paths_, basePort, range, false);
    const auto limit = std::chrono::steady_clock::now() + EventJournal::kWaitLimit;
    while (server_->GetListenPort() == 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server_->GetListenPort() != 0;
  }

  std::unique_ptr<RawClient> Connect() {
    EncryptResult key;
    IpcCrt(folder_).GetClientPri(paths_, &key);
    grpc::SslCredentialsOptions options;
    if (key.out != nullptr) options.pem_private_key = reinterpret_cast<const char*>(key.out);
    IpcCrt::ReleaseResult(&key);
    CryptoUtils* crypto = CryptoUtils::GetInstance();
    options.pem_root_certs = crypto->GetRootCaFromLocalFile(folder_ + ServerCertPath);
    options.pem_cert_chain = crypto->GetRootCaFromLocalFile(folder_ + ClientCertPath);
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->GetListenPort()),
                                       grpc::SslCredentials(options));
    auto client = std::make_unique<RawClient>();
    client->stub = KorvaIPCModule::IPC::NewStub(channel);
    client->stream = client->stub->Connection(&client->context);
    return client;
  }

  // Opens a stream and registers it under `clientId`.
  std::unique_ptr<RawClient> ConnectAs(const std::string& clientId) {
    std::unique_ptr<RawClient> client = Connect();
    EXPECT_TRUE(client->stream->Write(Message(clientId, "hello")));
    EXPECT_TRUE(journal_.WaitFor(clientId + ":hello")) << journal_.Dump();
    return client;
  }

  int32_t StoredPort() {
    IpcPort file;
    file.mFolder = folder_;
    file.mPort = 0;
    file.LoadPort();
    return file.mPort;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  const std::string folder_ = dir_.Sub("ipc");
  const KeyMaterialPaths paths_{folder_ + FComponentPath, folder_ + SFactorPath,
                                folder_ + TMaterialPath};
  EventJournal journal_;
  std::shared_ptr<IpcReceiverFunction> masterProcess_;
  std::shared_ptr<IpcServer> server_;
};

TEST_F(IpcServerTest, RegistersAStreamByItsFirstMessageAndWritesToIt) {
  ASSERT_TRUE(StartServer(0, 1));
  // The port asked for was "any": the one really bound is recorded.
  EXPECT_EQ(StoredPort(), server_->GetListenPort());
  for (const char* file : {"client.crt", "server.crt", "client.key", "client.iv",
                                  "root.salt", "FComponent", "engineConfig/SFactor",
                                  "metaData/TMaterial"}) {
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/" + file)) << file;
  }

  LogCapture taken;
  std::unique_ptr<RawClient> client = ConnectAs("7");
  EXPECT_EQ(journal_.Entries().front(), "connected:7");
  // The client runs in this process.
  EXPECT_TRUE(taken.Has(KORVA_LOG_INFO, "IpcServer: client id(7) taken by a peer of uid(" +
                                            std::to_string(geteuid()) + ") pid(" +
                                            std::to_string(getpid()) + ")"))
      << taken.Dump();
  EXPECT_TRUE(server_->GetClientState("7"));

  ASSERT_TRUE(server_->Send("7", Message("0.master", "to-seven")));
  IPCMsg received;
  ASSERT_TRUE(client->stream->Read(&received));
  EXPECT_EQ(received.msg_id(), "to-seven");
  EXPECT_EQ(received.content(0), "payload of to-seven");

  ASSERT_TRUE(client->stream->Write(Message("7.mod", "second")));
  EXPECT_TRUE(journal_.WaitFor("7.mod:second"));

  EXPECT_TRUE(client->Close().ok());
  EXPECT_TRUE(journal_.WaitFor("disconnected:7"));
  LogCapture log;
  const IPCMsg late = Message("0.master", "late");
  EXPECT_FALSE(server_->Send("7", late));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "write to module:7 failed, type late, size " +
                                           std::to_string(late.ByteSizeLong())));
}

// The peer is the process that holds the socket of the connection to the
// server's port from the endpoint gRPC names, and the user that made it.
TEST(IpcServerPeerTest, APeerIsTheProcessHoldingItsConnectionAndThatSocketsUser) {
  PortBlocker server;
  ASSERT_NE(server.port(), 0);
  RunningChild client(KORVA_TEST_CHILD, {"connect", std::to_string(server.port())});
  ASSERT_TRUE(client.ready());
  const std::string from = "ipv4:127.0.0.1:" + client.first_line();
  const uint16_t to = static_cast<uint16_t>(server.port());
  const IpcPeer peer = IpcServer::PeerOf(from, to);
  EXPECT_EQ(peer.uid, geteuid());
  EXPECT_EQ(peer.pid, client.pid());

  struct Case {
    std::string from;
    uint16_t to;
  };
  // Another end of the same local port is another connection.
  for (const Case& unknown : {Case{from, static_cast<uint16_t>(to + 1)},
                              Case{"ipv4:127.0.0.2:" + client.first_line(), to},
                              Case{"ipv6:[::1]:" + client.first_line(), to},
                              Case{"unix:/run/x", to}, Case{"ipv4:127.0.0.1:x", to}}) {
    const IpcPeer none = IpcServer::PeerOf(unknown.from, unknown.to);
    EXPECT_FALSE(none.uid.has_value()) << unknown.from << " " << unknown.to;
    EXPECT_FALSE(none.pid.has_value()) << unknown.from << " " << unknown.to;
  }
}

TEST_F(IpcServerTest, RefusesASecondStreamOfAConnectedIdAndAStreamWithoutId) {
  ASSERT_TRUE(StartServer(0, 1));
  std::unique_ptr<RawClient> first = ConnectAs("dup");

  std::unique_ptr<RawClient> second = Connect();
  ASSERT_TRUE(second->stream->Write(Message("dup", "intruder")));
  EXPECT_EQ(second->Close().error_code(), grpc::StatusCode::CANCELLED);

  std::unique_ptr<RawClient> anonymous = Connect();
  ASSERT_TRUE(anonymous->stream->Write(Message("", "nameless")));
  EXPECT_EQ(anonymous->Close().error_code(), grpc::StatusCode::CANCELLED);

  // The first stream is untouched and still reached.
  ASSERT_TRUE(server_->Send("dup", Message("0.master", "still-there")));
  IPCMsg received;
  ASSERT_TRUE(first->stream->Read(&received));
  EXPECT_EQ(received.msg_id(), "still-there");
  EXPECT_EQ(journal_.Count("connected:dup"), 1u);
  EXPECT_EQ(journal_.Count("dup:intruder"), 0u);
  EXPECT_EQ(journal_.Count(":nameless"), 0u);
  EXPECT_EQ(journal_.Count("connected:"), 0u);

  // Once the first stream has ended, the id may connect again.
  EXPECT_TRUE(first->Close().ok());
  ASSERT_TRUE(journal_.WaitFor("disconnected:dup"));
  std::unique_ptr<RawClient> third = Connect();
  ASSERT_TRUE(third->stream->Write(Message("dup", "again")));
  EXPECT_TRUE(journal_.WaitFor("dup:again"));
  EXPECT_EQ(journal_.Count("connected:dup"), 2u);
}

TEST_F(IpcServerTest, MovesPastATakenPortAndRecordsTheOneItBound) {
  const int base = FreePortRange(2);
  ASSERT_NE(base, 0);
  // Held with SO_REUSEPORT, which a server with gRPC's default would share.
  PortBlocker taken(base);
  ASSERT_EQ(taken.port(), base);
  LogCapture log;
  ASSERT_TRUE(StartServer(base, 3));
  EXPECT_EQ(server_->GetListenPort(), base + 1);
  EXPECT_EQ(StoredPort(), base + 1);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "IPC Server listening failed 127.0.0.1:" +
                                          std::to_string(base) + " exit"));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "port=" + std::to_string(base) + " realListenPort=" +
                                          std::to_string(base + 1) + " selectedPort=" +
                                          std::to_string(base + 1)));
}

TEST_F(IpcServerTest, KeyMaterialBegunBeforeStartServesTheClients) {
  ASSERT_TRUE(StartServer(0, 1, /*prepared=*/true));
  std::unique_ptr<RawClient> client = ConnectAs("7");
  EXPECT_TRUE(client->Close().ok());
}

TEST_F(IpcServerTest, AnEmptyRangeStartsNoServerAndStillStops) {
  server_ = std::make_shared<IpcServer>(folder_);
  EXPECT_TRUE(server_->Start(paths_, 0, 0, false));
  server_->Stop();
  EXPECT_EQ(server_->GetListenPort(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_ + IpcPortConfPath));
  server_.reset();
}

TEST_F(IpcServerTest, SyncSendTakesTheAnswerOfItsUidOnly) {
  ASSERT_TRUE(StartServer(0, 1));
  std::unique_ptr<RawClient> client = ConnectAs("9");

  // Answered: the answer is handed over and never dispatched.
  std::thread answerer([&] {
    IPCMsg request;
    ASSERT_TRUE(client->stream->Read(&request));
    IPCMsg reply = Message("9", "answer", request.uid());
    reply.set_error_code(5);
    client->stream->Write(reply);
  });
  IPCMsg answer;
  EXPECT_EQ(server_->SyncSend("9", Message("0.master", "ask", "uid-1"), &answer, 60000), 0);
  answerer.join();
  EXPECT_EQ(answer.msg_id(), "answer");
  EXPECT_EQ(answer.error_code(), 5);

  // Timed out: the late answer is an ordinary message.
  IPCMsg untouched = Message("x", "untouched");
  EXPECT_EQ(server_->SyncSend("9", Message("0.master", "ask", "uid-2"), &untouched, 0), 1);
  EXPECT_EQ(untouched.msg_id(), "untouched");
  IPCMsg request;
  ASSERT_TRUE(client->stream->Read(&request));
  ASSERT_TRUE(client->stream->Write(Message("9", "late-answer", "uid-2")));
  EXPECT_TRUE(journal_.WaitFor("9:late-answer"));
  EXPECT_EQ(journal_.Count("9:answer"), 0u);

  // Without a uid nothing can be waited for; the request is still written.
  EXPECT_EQ(server_->SyncSend("9", Message("0.master", "no-uid"), &answer, 60000), -1);
  ASSERT_TRUE(client->stream->Read(&request));
  EXPECT_EQ(request.msg_id(), "no-uid");

  // Nobody to write to.
  EXPECT_EQ(server_->SyncSend("nobody", Message("0.master", "ask", "uid-3"), &answer, 60000), -1);
}

TEST_F(IpcServerTest, StopEndsStreamsThatNeverClose) {
  ASSERT_TRUE(StartServer(0, 1));
  std::unique_ptr<RawClient> hung = ConnectAs("hung");
  std::atomic<int32_t> waited{99};
  std::thread waiter(
      [&] { waited = server_->SyncSend("hung", Message("0", "ask", "uid-9"), nullptr, -1); });
  IPCMsg request;
  ASSERT_TRUE(hung->stream->Read(&request));

  server_->Stop();
  waiter.join();
  EXPECT_EQ(waited, -1);
  EXPECT_EQ(server_->GetListenPort(), 0);
  EXPECT_FALSE(hung->stream->Read(&request));
  server_.reset();
}

TEST_F(IpcServerTest, AClientWhoseQueueOverflowsIsDisconnectedAndHoldsUpNoOther) {
  ASSERT_TRUE(StartServer(0, 1));
  std::unique_ptr<RawClient> idle = ConnectAs("idle");
  std::unique_ptr<RawClient> busy = ConnectAs("busy");
  LogCapture log;

  // "idle" reads nothing: once its connection holds no more, the messages
  // wait in its queue until they pass the byte bound.
  IPCMsg bulk = Message("0.master", "bulk");
  bulk.set_content(0, std::string(1 << 20, 'b'));
  const size_t limit = 2 * IpcServer::kMaxQueuedBytesPerClient / bulk.ByteSizeLong();
  size_t sent = 0;
  while (sent < limit && server_->Send("idle", bulk)) ++sent;
  EXPECT_LT(sent, limit);
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "IpcServer: client(idle) reads too slowly, disconnected"))
      << log.Dump();
  EXPECT_TRUE(journal_.WaitFor("disconnected:idle")) << journal_.Dump();
  EXPECT_FALSE(server_->Send("idle", Message("0.master", "after")));

  // The other client is served meanwhile and afterwards.
  ASSERT_TRUE(server_->Send("busy", Message("0.master", "still-served")));
  IPCMsg received;
  ASSERT_TRUE(busy->stream->Read(&received));
  EXPECT_EQ(received.msg_id(), "still-served");
  EXPECT_FALSE(idle->Close().ok());
  EXPECT_TRUE(busy->Close().ok());
}

TEST_F(IpcServerTest, SendsRacingTheEndOfTheirStreamAreRefusedOrWritten) {
  ASSERT_TRUE(StartServer(0, 1));
  LogCapture quiet;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) {
      server_->Send("churn", Message("0", "tick"));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  for (size_t round = 1; round <= 20; ++round) {
    std::unique_ptr<RawClient> client = Connect();
    ASSERT_TRUE(client->stream->Write(Message("churn", "hello")));
    ASSERT_TRUE(journal_.WaitFor("churn:hello", round)) << journal_.Dump();
    client->context.TryCancel();
    ASSERT_TRUE(journal_.WaitFor("disconnected:churn", round)) << journal_.Dump();
  }
  done = true;
  sender.join();
}

}  // namespace
}  // namespace korva
