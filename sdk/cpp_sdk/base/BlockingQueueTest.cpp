#include "korva/sdk/base/BlockingQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "korva_ipc.pb.h"
#include "support/LogCapture.h"

namespace {

TEST(BlockingQueueTest, PopsInPushOrder) {
  BlockingQueue<std::string> queue;
  queue.Push("A");
  queue.Push("B");
  queue.Push("C");
  EXPECT_EQ(queue.Pop(), "A");
  EXPECT_EQ(queue.Pop(), "B");
  EXPECT_EQ(queue.Pop(), "C");
}

TEST(BlockingQueueTest, PopWaitsForAPush) {
  BlockingQueue<std::string> queue;
  std::string popped;
  std::thread consumer([&] { popped = queue.Pop(); });
  queue.Push("item");
  consumer.join();
  EXPECT_EQ(popped, "item");
}

TEST(BlockingQueueTest, KeepsTheNewest10000AndLogsOncePerPush) {
  LogCapture log;
  BlockingQueue<int> queue;
  for (int i = 0; i < 10000; ++i) queue.Push(i);
  EXPECT_TRUE(log.lines().empty()) << log.Dump();

  queue.Push(10000);
  ASSERT_EQ(log.lines().size(), 1u) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "m_data size: 10000,max size: 10000"));

  // The oldest item went; the new one is last.
  for (int i = 1; i <= 10000; ++i) ASSERT_EQ(queue.Pop(), i);
  queue.Push(-1);
  EXPECT_EQ(queue.Pop(), -1);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(BlockingQueueTest, StopReleasesAWaitingPop) {
  BlockingQueue<std::string> queue;
  std::string popped = "unset";
  std::thread consumer([&] { popped = queue.Pop(); });
  queue.Stop();
  consumer.join();
  EXPECT_EQ(popped, "");
}

TEST(BlockingQueueTest, StoppedQueueNeverHandsOutItems) {
  BlockingQueue<std::string> queue;
  for (int i = 0; i < 5; ++i) queue.Push("waiting");
  queue.Stop();
  queue.Stop();
  EXPECT_EQ(queue.Pop(), "");
  queue.Push("late");
  EXPECT_EQ(queue.Pop(), "");
}

TEST(BlockingQueueTest, CarriesIpcMessages) {
  BlockingQueue<KorvaIPCModule::IPCMsg> queue;
  KorvaIPCModule::IPCMsg msg;
  msg.set_type(KorvaIPCModule::IPCMsg::COMMAND);
  msg.set_msg_id("CORE_CMD_FULL_DIAGNOSIS");
  msg.add_content("payload");
  queue.Push(msg);
  const KorvaIPCModule::IPCMsg popped = queue.Pop();
  EXPECT_EQ(popped.msg_id(), "CORE_CMD_FULL_DIAGNOSIS");
  ASSERT_EQ(popped.content_size(), 1);
  EXPECT_EQ(popped.content(0), "payload");

  // Once stopped, a Pop answers a new, empty message.
  queue.Push(msg);
  queue.Stop();
  const KorvaIPCModule::IPCMsg stopped = queue.Pop();
  EXPECT_EQ(stopped.type(), KorvaIPCModule::IPCMsg::NONE);
  EXPECT_EQ(stopped.msg_id(), "");
  EXPECT_EQ(stopped.content_size(), 0);
}

}  // namespace
