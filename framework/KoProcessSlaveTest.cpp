// The slave process object with recorder modules and no master: what its
// worker does with the messages the master would send, and the order of its
// stop. Its run against a real master is in tests/e2e/FrameworkHostTest.cpp.
#include "framework/KoProcessSlave.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using korva::KoProcessSlave;
using KorvaIPCModule::IPCMsg;

IPCMsg Event(const std::string& name, const std::string& target, const std::string& data) {
  IPCMsg msg;
  msg.set_type(IPCMsg::EVENT);
  msg.set_msg_id(name);
  msg.set_target(target);
  msg.add_content(data);
  return msg;
}

TEST(KoProcessSlaveTest, ItDeliversToItsModulesAndEndsOnTheExitCommand) {
  TempDir dir;
  ScopedEnv key("KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY);
  RecorderFolder folder(dir);
  folder.WritePolicy("{}");
  folder.AddProduct("P", R"({"product": {"id": "P"}, "modules": [)" + folder.Module("s1.m") +
                             ", " + folder.Module("other.m") + "]}");

  auto slave = std::make_shared<KoProcessSlave>(dir.path(), "P", "s1", false);
  ASSERT_TRUE(slave->Init(korva::FrameworkPolicy()));
  // Only the module of this process was loaded.
  EXPECT_EQ(folder.Calls("Init"), std::vector<std::string>{"s1.m"});

  std::thread run([&] { slave->Run(); });
  ASSERT_TRUE(folder.WaitForLine("Start s1.m")) << folder.Dump();

  IPCMsg to_module = Event("E", "s1.m", "x");
  slave->ReceiveIpcMsg(to_module);
  ASSERT_TRUE(folder.WaitForLine("OnEvent s1.m s1.m E - 0 x")) << folder.Dump();

  // Addressed to the process as a whole: only the exit command acts.
  LogCapture log;
  IPCMsg other = Event("OTHER", "s1.", "");
  slave->ReceiveIpcMsg(other);
  IPCMsg exit = Event("KORVA_COMMAND_EXIT", "s1.", "");
  slave->ReceiveIpcMsg(exit);
  run.join();

  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Korva slave process shutting down")) << log.Dump();
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_ERROR, "Unable to"));
  const std::vector<std::string> journal = folder.Journal();
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ(journal[journal.size() - 2], "Stop s1.m") << folder.Dump();
  EXPECT_EQ(journal.back(), "Unload s1.m");

  // Once shut down it takes nothing more.
  IPCMsg late = Event("E", "s1.m", "late");
  slave->ReceiveIpcMsg(late);
}

}  // namespace
