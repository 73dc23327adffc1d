#include "ipc/SyncSendHelper.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IpcGrpcMsgImpl.h"
#include "ipc/MsgDispatcher.h"
#include "support/LogCapture.h"

namespace korva {
namespace {

using KorvaIPCModule::IPCMsg;
using MsgPtr = std::shared_ptr<GrpcMsgInterface>;

constexpr int32_t kLong = 60000;  // never reached: every such wait is ended by the test

MsgPtr Wrap(const std::string& uid, const std::string& msgId,
            IPCMsg::MsgType type = IPCMsg::COMMAND) {
  IPCMsg msg;
  msg.set_uid(uid);
  msg.set_msg_id(msgId);
  msg.set_source("4.mod");
  msg.set_type(type);
  return std::make_shared<IpcGrpcMsgImpl>(msg);
}

MsgPtr Answer(const std::string& uid, const std::string& msgId = "CMD") {
  return Wrap(uid, msgId, IPCMsg::EVENT);
}

class SyncSendHelperTest : public ::testing::Test {
 protected:
  SyncSendHelper table_;
  MsgPtr answer_ = std::make_shared<IpcGrpcMsgImpl>(IPCMsg());
  LogCapture log_;
};

TEST_F(SyncSendHelperTest, AnswerStoredBeforeTheWaitIsCollectedAtOnce) {
  MsgPtr request = Wrap("u1", "CMD");
  table_.AddSyncMsg(request);
  MsgPtr reply = Answer("u1");
  EXPECT_TRUE(table_.NotifySyncMsg(reply));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "NotifySyncMsg, type(CMD), id(u1), src(4.mod), EventType(3)"));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Recv Sync msg,id(u1),type(CMD) Set Event:0"));

  EXPECT_EQ(table_.WaitSyncMsg(request, answer_, 0), SyncSendHelper::kAnswered);
  EXPECT_EQ(answer_, reply);
  // No longer pending: a second copy of the answer is an ordinary message.
  EXPECT_FALSE(table_.NotifySyncMsg(Answer("u1")));
}

TEST_F(SyncSendHelperTest, WaitingRequesterIsWokenByItsAnswer) {
  MsgPtr request = Wrap("u1", "CMD");
  table_.AddSyncMsg(request);
  auto result = std::async(std::launch::async,
                           [&] { return table_.WaitSyncMsg(request, answer_, kLong); });
  MsgPtr reply = Answer("u1");
  ASSERT_TRUE(table_.NotifySyncMsg(reply));
  EXPECT_EQ(result.get(), SyncSendHelper::kAnswered);
  EXPECT_EQ(answer_, reply);
}

TEST_F(SyncSendHelperTest, OnlyTheUidDecides) {
  MsgPtr request = Wrap("u1", "CMD");
  table_.AddSyncMsg(request);
  EXPECT_FALSE(table_.NotifySyncMsg(Answer("")));
  EXPECT_FALSE(table_.NotifySyncMsg(Answer("u2", "CMD")));
  EXPECT_TRUE(table_.NotifySyncMsg(Wrap("u1", "SOMETHING_ELSE", IPCMsg::POLICY)));
  EXPECT_EQ(table_.WaitSyncMsg(request, answer_, 0), SyncSendHelper::kAnswered);
  EXPECT_EQ(answer_->GetMsgId(), "SOMETHING_ELSE");
}

TEST_F(SyncSendHelperTest, SecondAnswerBeforeTheWakeReplacesTheFirst) {
  MsgPtr request = Wrap("u1", "CMD");
  table_.AddSyncMsg(request);
  ASSERT_TRUE(table_.NotifySyncMsg(Answer("u1", "FIRST")));
  ASSERT_TRUE(table_.NotifySyncMsg(Answer("u1", "SECOND")));
  EXPECT_EQ(table_.WaitSyncMsg(request, answer_, 0), SyncSendHelper::kAnswered);
  EXPECT_EQ(answer_->GetMsgId(), "SECOND");
}

// The reader of a stream: answers go to their requesters, everything else
// to the dispatcher.
class Reader {
 public:
  Reader(SyncSendHelper& table, MsgDispatcher& dispatcher)
      : table_(table), dispatcher_(dispatcher) {}
  void Deliver(const MsgPtr& msg) {
    if (!table_.NotifySyncMsg(msg)) dispatcher_.DispatchMsg(*msg->GetMsg());
  }

 private:
  SyncSendHelper& table_;
  MsgDispatcher& dispatcher_;
};

class CollectingHandler final : public IpcMsgHandlerInterface2 {
 public:
  ~CollectingHandler() = default;
  void Push(const IPCMsg& msg) override { pushed.push_back(msg.uid()); }
  void Start() override {}
  void Stop() override {}
  void SetServer(std::shared_ptr<IpcServerInterface>) override {}
  void OnClientConnected(const std::string&) override {}
  void OnClientDisconnected(const std::string&) override {}
  std::vector<std::string> pushed;
};

TEST_F(SyncSendHelperTest, TimedOutRequestLeavesItsLateAnswerToNormalDispatch) {
  MsgDispatcher dispatcher;
  auto handler = std::make_shared<CollectingHandler>();
  dispatcher.SetDefaultHandler(handler);
  Reader reader(table_, dispatcher);
  MsgPtr untouched = answer_;

  for (int32_t timeout : {0, 20}) {
    const std::string uid = "late-" + std::to_string(timeout);
    MsgPtr request = Wrap(uid, "CMD");
    table_.AddSyncMsg(request);
    EXPECT_EQ(table_.WaitSyncMsg(request, answer_, timeout), SyncSendHelper::kTimeout);
    EXPECT_EQ(answer_, untouched);
    EXPECT_TRUE(log_.Has(KORVA_LOG_WARN,
                         "IpcGrpcClient sync send failed,wait timeout type:2,id:" + uid));
    reader.Deliver(Answer(uid));
  }
  EXPECT_EQ(handler->pushed, (std::vector<std::string>{"late-0", "late-20"}));
}

TEST_F(SyncSendHelperTest, ReleaseAllWakesWaitersWithFailure) {
  std::vector<MsgPtr> requests;
  std::vector<std::future<int32_t>> results;
  std::vector<MsgPtr> answers(3);
  for (int i = 0; i < 3; ++i) {
    requests.push_back(Wrap("u" + std::to_string(i), "CMD"));
    table_.AddSyncMsg(requests.back());
  }
  for (int i = 0; i < 3; ++i) {
    results.push_back(std::async(std::launch::async, [&, i] {
      return table_.WaitSyncMsg(requests[i], answers[i], kLong);
    }));
  }
  table_.ReleaseAll();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].get(), SyncSendHelper::kFailed);
    EXPECT_EQ(answers[i], nullptr);
    EXPECT_FALSE(table_.NotifySyncMsg(Answer("u" + std::to_string(i))));
  }
}

TEST_F(SyncSendHelperTest, StopDropsStoredAnswersAndLaterAnswersComeBackAsStopping) {
  MsgPtr early = Wrap("early", "CMD");
  table_.AddSyncMsg(early);
  ASSERT_TRUE(table_.NotifySyncMsg(Answer("early")));
  table_.Stop();
  EXPECT_EQ(table_.WaitSyncMsg(early, answer_, kLong), SyncSendHelper::kFailed);

  // Requests are still taken after Stop; their answers carry -2.
  MsgPtr late = Wrap("late", "CMD");
  table_.AddSyncMsg(late);
  MsgPtr reply = Answer("late");
  ASSERT_TRUE(table_.NotifySyncMsg(reply));
  EXPECT_EQ(table_.WaitSyncMsg(late, answer_, kLong), SyncSendHelper::kAnsweredWhileStopping);
  EXPECT_EQ(answer_, reply);

  table_.ResetStopping();
  table_.AddSyncMsg(late);
  ASSERT_TRUE(table_.NotifySyncMsg(reply));
  EXPECT_EQ(table_.WaitSyncMsg(late, answer_, 0), SyncSendHelper::kAnswered);
}

TEST_F(SyncSendHelperTest, StopWhileWaitingGivesFailure) {
  MsgPtr request = Wrap("u1", "CMD");
  table_.AddSyncMsg(request);
  auto result = std::async(std::launch::async,
                           [&] { return table_.WaitSyncMsg(request, answer_, kLong); });
  table_.Stop();
  EXPECT_EQ(result.get(), SyncSendHelper::kFailed);
}

TEST_F(SyncSendHelperTest, RequestsThatCannotBePendingFail) {
  MsgPtr no_uid = Wrap("", "CMD");
  table_.AddSyncMsg(no_uid);
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "addSyncMsg failed,requestId is empty,type:2"));
  EXPECT_EQ(table_.WaitSyncMsg(no_uid, answer_, kLong), SyncSendHelper::kFailed);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Cannot find syncMsg,type:2:"));

  MsgPtr erased = Wrap("u1", "CMD");
  table_.AddSyncMsg(erased);
  table_.EraseSyncMsg(erased);
  EXPECT_EQ(table_.WaitSyncMsg(erased, answer_, kLong), SyncSendHelper::kFailed);
  EXPECT_FALSE(table_.NotifySyncMsg(Answer("u1")));

  MsgPtr none;
  table_.AddSyncMsg(none);
  table_.EraseSyncMsg(none);
  EXPECT_FALSE(table_.NotifySyncMsg(none));
  EXPECT_EQ(table_.WaitSyncMsg(none, answer_, 0), SyncSendHelper::kFailed);
  for (const char* line : {"addSyncMsg failed, msg is null", "EraseSyncMsg failed, msg is null",
                           "NotifySyncMsg failed, msg is null", "WaitSyncMsg failed, msg is null"}) {
    EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, line)) << line;
  }
}

TEST_F(SyncSendHelperTest, AddingAPendingUidAgainKeepsOneEntryWithTheNewRequest) {
  MsgPtr first = Wrap("u1", "FIRST");
  MsgPtr second = Wrap("u1", "SECOND");
  table_.AddSyncMsg(first);
  table_.AddSyncMsg(second);
  ASSERT_TRUE(table_.NotifySyncMsg(Answer("u1")));
  EXPECT_EQ(table_.WaitSyncMsg(second, answer_, 0), SyncSendHelper::kAnswered);
  EXPECT_FALSE(table_.NotifySyncMsg(Answer("u1")));  // the one entry is gone
}

TEST_F(SyncSendHelperTest, ManyRequestersOnOneTableEachGetTheirOwnAnswer) {
  constexpr int kRequesters = 16;
  std::vector<MsgPtr> answers(kRequesters);
  std::vector<std::thread> threads;
  std::vector<int32_t> results(kRequesters, 99);
  std::vector<MsgPtr> requests;
  for (int i = 0; i < kRequesters; ++i) {
    requests.push_back(Wrap("u" + std::to_string(i), "CMD" + std::to_string(i)));
    table_.AddSyncMsg(requests.back());
  }
  for (int i = 0; i < kRequesters; ++i) {
    threads.emplace_back([&, i] { results[i] = table_.WaitSyncMsg(requests[i], answers[i], kLong); });
  }
  for (int i = kRequesters - 1; i >= 0; --i) {
    ASSERT_TRUE(table_.NotifySyncMsg(Answer("u" + std::to_string(i), "CMD" + std::to_string(i))));
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kRequesters; ++i) {
    EXPECT_EQ(results[i], SyncSendHelper::kAnswered);
    ASSERT_NE(answers[i], nullptr);
    EXPECT_EQ(answers[i]->GetMsgId(), "CMD" + std::to_string(i));
  }
}

}  // namespace
}  // namespace korva
