#include "framework/KoMsgQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "korva/sdk/KoPayload.h"
#include "support/CountedPayload.h"

namespace {

using korva::KoMsg;
using korva::KoMsgQueue;

KoMsg Named(const char* name) {
  korva::KoPayload* payload = korva::KoPayload::Create();
  payload->SetText(name, nullptr);
  return KoMsg(korva::KO_MSG_EVENT, payload, nullptr, nullptr);
}

std::string NameOf(const KoMsg& msg) { return msg.payload->GetMsgId(); }

TEST(KoMsgQueueTest, HandsMessagesOutFirstInFirstOut) {
  KoMsgQueue queue;
  queue.Push(Named("one"));
  queue.Push(Named("two"));
  ASSERT_TRUE(queue.Wait());
  KoMsg msg;
  ASSERT_TRUE(queue.TryPop(msg));
  EXPECT_EQ(NameOf(msg), "one");
  ASSERT_TRUE(queue.TryPop(msg));
  EXPECT_EQ(NameOf(msg), "two");
  EXPECT_FALSE(queue.TryPop(msg));
}

TEST(KoMsgQueueTest, WaitReturnsWhenAMessageArrivesFromAnotherThread) {
  KoMsgQueue queue;
  std::thread producer([&] { queue.Push(Named("late")); });
  EXPECT_TRUE(queue.Wait());
  producer.join();
  KoMsg msg;
  ASSERT_TRUE(queue.TryPop(msg));
  EXPECT_EQ(NameOf(msg), "late");
}

TEST(KoMsgQueueTest, AStoppedQueueWakesItsConsumerAndHandsNothingOut) {
  KoMsgQueue queue;
  std::thread stopper([&] { queue.Stop(); });
  EXPECT_FALSE(queue.Wait());
  stopper.join();

  // Messages are still taken but never handed out.
  queue.Push(Named("after stop"));
  EXPECT_FALSE(queue.Wait());
  KoMsg msg;
  EXPECT_FALSE(queue.TryPop(msg));
  EXPECT_FALSE(msg.payload);
}

TEST(KoMsgQueueTest, UndeliveredPayloadsAreReleasedWithTheQueue) {
  int freed = 0;
  {
    KoMsgQueue queue;
    queue.Push(KoMsg(korva::KO_MSG_COMMAND, CountedPayload::Create(&freed), "m", nullptr));
    queue.Stop();
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

}  // namespace
