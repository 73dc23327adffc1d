// The master without serving: its clients table, its switching of messages
// that cannot be delivered, and a stop after Init alone. Serving, with real
// client processes, is tests/e2e/MasterLoopbackTest.cpp.
#include "framework/KoProcessMaster.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/LogCapture.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using korva::KoProcessMaster;
using KorvaIPCModule::IPCMsg;

IPCMsg Message(const std::string& msg_id, const std::string& source, const std::string& target) {
  IPCMsg msg;
  msg.set_type(IPCMsg::EVENT);
  msg.set_msg_id(msg_id);
  msg.set_source(source);
  msg.set_target(target);
  msg.add_content("x");
  return msg;
}

class KoProcessMasterTest : public testing::Test {
 protected:
  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.Sub("runtime")};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  RecorderFolder folder_{dir_};
  korva::IpcInfo ipc_;
};

TEST_F(KoProcessMasterTest, InitNeedsASharedOwner) {
  folder_.WritePolicy("{}");
  LogCapture log;
  KoProcessMaster master(dir_.path(), ipc_);
  EXPECT_FALSE(master.Init());
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "KoProcessMaster must be owned by a shared pointer"));
  master.Stop();
}

TEST_F(KoProcessMasterTest, RecordsClientsOnceAndStopsWithoutHavingRun) {
  folder_.WritePolicy("{\"modules\": [" + folder_.Module("m") + "]}");
  auto master = std::make_shared<KoProcessMaster>(dir_.path(), ipc_);
  ASSERT_TRUE(master->Init());
  ASSERT_TRUE(folder_.WaitForLine("Init m"));

  LogCapture log;
  // A client that reconnected announces itself twice: one record.
  for (int i = 0; i < 2; ++i) {
    IPCMsg handshake = Message("KORVA_EVENT_HEARTBEAT", "c1", "c2.m");
    master->ReceiveIpcMsg(handshake);
  }
  // A process that is not connected: the message is dropped.
  IPCMsg forward = Message("TO_C9", "c1.x", "c9.m");
  master->ReceiveIpcMsg(forward);
  // The master process itself: dropped without a word.
  IPCMsg to_master = Message("TO_MASTER", "c1.x", ".");
  master->ReceiveIpcMsg(to_master);
  EXPECT_EQ(log.Count(KORVA_LOG_INFO, "Client c1 connected"), 2u) << log.Dump();
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "write to module:c9 failed, type TO_C9"));
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_ERROR, "write to module:c2"));
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, "KoProcessMaster converted ipc msg to ko message "
                                             "msg(TO_MASTER)"));

  // The announced client is told to exit, once; modules that never started
  // are not stopped.
  master->Stop();
  EXPECT_EQ(log.Count(KORVA_LOG_ERROR, "Cannot find client(c1)"), 1u) << log.Dump();
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "write to module:c1 failed, type KORVA_COMMAND_EXIT"));
  EXPECT_TRUE(folder_.Calls("Stop").empty());
}

// A client whose stream ended (a command launcher that got its answer) is
// not written to at stop; one still connected is.
TEST_F(KoProcessMasterTest, StopSkipsClientsThatDisconnected) {
  folder_.WritePolicy("{}");
  auto master = std::make_shared<KoProcessMaster>(dir_.path(), ipc_);
  ASSERT_TRUE(master->Init());
  for (const char* client : {"cmd_launcher_root_1", "c2"}) {
    IPCMsg handshake = Message("KORVA_EVENT_HEARTBEAT", client, "");
    master->ReceiveIpcMsg(handshake);
  }
  IPCMsg gone = Message("FRAMEWORK_EVT_PROCESS_DISCONNECTED", "", "");
  gone.set_content(0, "cmd_launcher_root_1");
  master->ReceiveIpcMsg(gone);

  LogCapture log;
  master->Stop();
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_ERROR, "write to module:cmd_launcher_root_1"))
      << log.Dump();
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "write to module:c2 failed, type KORVA_COMMAND_EXIT"));
}

}  // namespace
