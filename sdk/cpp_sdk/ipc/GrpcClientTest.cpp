#include "ipc/GrpcClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IpcGrpcMsgImpl.h"
#include "support/LogCapture.h"

namespace korva {
namespace {

using KorvaIPCModule::IPCMsg;

// A client that never gets a channel: every send attempt fails.
class UnconnectedClient final : public GrpcClient {
 public:
  UnconnectedClient(int32_t retryIntervalMs, int32_t retryCount)
      : GrpcClient(retryIntervalMs, retryCount, 0) {}
  ~UnconnectedClient() { Stop(); }

  bool ReConnect(const KeyMaterialPaths&) override { return false; }
  bool WriteMsg(std::shared_ptr<GrpcMsgInterface>) override { return false; }
  bool ReadMsg(std::shared_ptr<GrpcMsgInterface>) override { return false; }
  std::shared_ptr<GrpcMsgInterface> CreateMsg() override {
    return std::make_shared<IpcGrpcMsgImpl>(IPCMsg());
  }
};

class RecordingReceiver final : public GrpcClientReceiver {
 public:
  RecordingReceiver(std::string name, std::vector<std::string>* journal)
      : name_(std::move(name)), journal_(journal) {}
  ~RecordingReceiver() = default;
  void OnGrpcMessage(std::shared_ptr<GrpcMsgInterface> msg) override {
    journal_->push_back(name_ + ":" + msg->GetMsgId());
  }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
};

std::shared_ptr<GrpcMsgInterface> Wrapped(const std::string& msgId, const std::string& uid) {
  IPCMsg msg;
  msg.set_msg_id(msgId);
  msg.set_uid(uid);
  return std::make_shared<IpcGrpcMsgImpl>(msg);
}

std::vector<std::string> Messages(const LogCapture& log) {
  std::vector<std::string> messages;
  for (const LogCapture::Line& line : log.lines()) messages.push_back(line.message);
  return messages;
}

TEST(GrpcClientTest, FailedSendsAreRetriedTheRetryCountOnlyWhenAsked) {
  UnconnectedClient client(1, 3);
  LogCapture log;
  EXPECT_FALSE(client.SendData(Wrapped("m", ""), false));
  EXPECT_TRUE(log.lines().empty());

  EXPECT_FALSE(client.SendData(Wrapped("m", ""), true));
  EXPECT_EQ(Messages(log), (std::vector<std::string>{"SendData: retrying, 2 times left",
                                                     "SendData: retrying, 1 times left",
                                                     "SendData: retrying, 0 times left"}));

  log.Clear();
  std::shared_ptr<GrpcMsgInterface> answer = Wrapped("untouched", "");
  EXPECT_EQ(client.SyncSend(Wrapped("ask", "u1"), answer, true, 1000), -1);
  EXPECT_EQ(answer->GetMsgId(), "untouched");
  EXPECT_EQ(log.Count(KORVA_LOG_ERROR, "SyncSend: Send data failed, id(u1), type(ask)"), 4u);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "SyncSend: retrying, 0 times left"));
}

TEST(GrpcClientTest, StopCutsARetryPauseShortAndFailsLaterSends) {
  UnconnectedClient client(600000, 3);
  bool sent = true;
  std::thread sender([&] { sent = client.SendData(Wrapped("m", ""), true); });
  LogCapture log;
  client.Stop();
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_LE(log.Count(KORVA_LOG_INFO, "SendData: retrying, 2 times left"), 1u);

  std::shared_ptr<GrpcMsgInterface> answer;
  EXPECT_EQ(client.SyncSend(Wrapped("ask", "u2"), answer, true, 1000), -1);
  EXPECT_FALSE(client.SendData(Wrapped("m", ""), true));
}

TEST(GrpcClientTest, ReceiversThatStillExistGetMessagesInTheOrderAdded) {
  UnconnectedClient client(1, 0);
  std::vector<std::string> journal;
  auto first = std::make_shared<RecordingReceiver>("first", &journal);
  auto gone = std::make_shared<RecordingReceiver>("gone", &journal);
  auto last = std::make_shared<RecordingReceiver>("last", &journal);
  EXPECT_TRUE(client.AddReceiver(first));
  EXPECT_TRUE(client.AddReceiver(gone));
  EXPECT_TRUE(client.AddReceiver(last));
  EXPECT_FALSE(client.AddReceiver(nullptr));
  gone.reset();
  client.NotifyReceivers(Wrapped("a", ""));
  client.NotifyReceivers(Wrapped("b", ""));
  EXPECT_EQ(journal, (std::vector<std::string>{"first:a", "last:a", "first:b", "last:b"}));
}

}  // namespace
}  // namespace korva
