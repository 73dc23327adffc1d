#include "framework/KoIpcMsgHandler.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/EventJournal.h"
#include "support/IpcReceiverFunction.h"
#include "support/LogCapture.h"
#include "support/ThreadBlocked.h"

namespace {

using korva::KoIpcMsgHandler;
using KorvaIPCModule::IPCMsg;

IPCMsg Named(const std::string& msg_id) {
  IPCMsg msg;
  msg.set_type(IPCMsg::COMMAND);
  msg.set_source("3.m");
  msg.set_msg_id(msg_id);
  return msg;
}

// "<msg id>" or, for the process events, "<msg id> <content> <target>".
std::string Describe(const IPCMsg& msg) {
  if (msg.content_size() == 0) return msg.msg_id();
  return msg.msg_id() + " " + msg.content(0) + " [" + msg.target() + "]";
}

TEST(KoIpcMsgHandlerTest, HandsEverythingToTheMasterInArrivalOrder) {
  EventJournal journal;
  auto master = std::make_shared<IpcReceiverFunction>(
      [&](const IPCMsg& msg) { journal.Add(Describe(msg)); });
  auto handler = std::make_shared<KoIpcMsgHandler>(master);
  // What a connecting process causes: the event, then its handshake.
  handler->OnClientConnected("3");
  handler->Push(Named("KORVA_EVENT_HEARTBEAT"));
  handler->Start();
  handler->Start();
  handler->Push(Named("C"));
  handler->OnClientDisconnected("3");
  ASSERT_TRUE(journal.WaitFor("FRAMEWORK_EVT_PROCESS_DISCONNECTED 3 []"));
  handler->Stop();
  EXPECT_EQ(journal.Entries(),
            std::vector<std::string>({"FRAMEWORK_EVT_PROCESS_CONNECTED 3 []",
                                      "KORVA_EVENT_HEARTBEAT", "C",
                                      "FRAMEWORK_EVT_PROCESS_DISCONNECTED 3 []"}));

  const IPCMsg event = KoIpcMsgHandler::MakeFrameworkEvent("NAME", "text");
  EXPECT_EQ(event.type(), IPCMsg::EVENT);
  EXPECT_EQ(event.source(), "");
  EXPECT_EQ(event.uid(), "");
  EXPECT_EQ(event.error_code(), 0);
}

TEST(KoIpcMsgHandlerTest, NothingReachesTheMasterOnceStopped) {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  EventJournal journal;
  auto master = std::make_shared<IpcReceiverFunction>([&](const IPCMsg& msg) {
    journal.Add(msg.msg_id());
    std::unique_lock<std::mutex> lock(mutex);
    released_cv.wait(lock, [&] { return released; });
  });
  auto handler = std::make_shared<KoIpcMsgHandler>(master);
  handler->Start();
  handler->Push(Named("first"));
  ASSERT_TRUE(journal.WaitFor("first"));
  handler->Push(Named("waiting"));

  // Stop while the master is busy and a message waits.
  std::promise<pid_t> stopper_tid;
  std::thread stopper([&] {
    stopper_tid.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    handler->Stop();
  });
  ASSERT_TRUE(WaitUntilThreadBlocks(stopper_tid.get_future().get()));
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  stopper.join();
  handler->Push(Named("late"));
  EXPECT_EQ(journal.Entries(), std::vector<std::string>({"first"}));
}

TEST(KoIpcMsgHandlerTest, MessagesForAMasterThatIsGoneAreDropped) {
  auto master = std::make_shared<IpcReceiverFunction>([](const IPCMsg&) { FAIL(); });
  auto handler = std::make_shared<KoIpcMsgHandler>(master);
  master.reset();
  LogCapture log;
  handler->Start();
  handler->Push(Named("C"));
  handler->Push(Named("D"));
  // The worker logs each message before it looks for the master.
  const auto limit = std::chrono::steady_clock::now() + EventJournal::kWaitLimit;
  while (!log.Has(KORVA_LOG_INFO, "KoIpcMsgHandler processing msg(D)") &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  handler->Stop();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "KoIpcMsgHandler processing msg(C)")) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "KoIpcMsgHandler processing msg(D)"));
}

TEST(KoIpcMsgHandlerTest, OnlyWhatTheAuthorizationAllowsReachesTheMaster) {
  EventJournal journal;
  auto master = std::make_shared<IpcReceiverFunction>(
      [&](const IPCMsg& msg) { journal.Add(msg.source() + " " + Describe(msg)); });
  auto authorization = std::make_shared<korva::ClientAuthorization>(
      korva::ClientAuthorization::Routes{[](const std::string&) { return std::string(); },
                                         [](const std::string&) {
                                           return std::vector<std::string>();
                                         }});
  auto handler = std::make_shared<KoIpcMsgHandler>(master, authorization);
  handler->Start();
  IPCMsg show = Named("FRAMEWORK_CMD_SHOW_UI");
  show.set_source("cmd_launcher_1");
  IPCMsg hello = Named("EXAMPLE_CMD_HELLO");
  hello.set_source("cmd_launcher_1");
  hello.set_target("example1.pinger");
  // The launcher may ask for the ui alone; after its disconnect it is
  // nobody.
  handler->OnClientConnected("cmd_launcher_1", korva::IpcPeer{0u, std::nullopt});
  handler->Push(hello);
  handler->Push(show);
  handler->OnClientDisconnected("cmd_launcher_1");
  handler->Push(show);
  ASSERT_TRUE(journal.WaitFor(" FRAMEWORK_EVT_PROCESS_DISCONNECTED cmd_launcher_1 []"));
  handler->Stop();
  EXPECT_EQ(journal.Entries(),
            std::vector<std::string>({" FRAMEWORK_EVT_PROCESS_CONNECTED cmd_launcher_1 []",
                                      "cmd_launcher_1 FRAMEWORK_CMD_SHOW_UI",
                                      " FRAMEWORK_EVT_PROCESS_DISCONNECTED cmd_launcher_1 []"}));
  EXPECT_EQ(authorization->GenerationOf("cmd_launcher_1"), 0u);
}

}  // namespace
