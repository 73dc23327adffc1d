// Routing and delivery of the module manager, with recorder modules loaded
// from the signed test library: their journal shows what reached them, and
// the owner below what was handed to the process object.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/KoModuleLoader.h"
#include "framework/KoModuleManager.h"
#include "framework/PolicyParser.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "support/LogCapture.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using korva::KoModuleManager;
using korva::KoMsg;
using korva::KoObjectPtr;
using korva::KoPayload;
using KorvaIPCModule::IPCMsg;
using Lines = std::vector<std::string>;

// A process object: notes every message handed over as
// "<type> <source> <target> <msg id> <uid> <error code> <content>".
class RecordingOwner : public korva::IpcClientReceiver {
 public:
  void ReceiveIpcMsg(IPCMsg& msg) override {
    std::string content = "none";
    if (msg.content_size() == 1) content = msg.content(0).empty() ? "-" : msg.content(0);
    auto word = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::to_string(msg.type()) + " " + word(msg.source()) + " " +
                        word(msg.target()) + " " + msg.msg_id() + " " + word(msg.uid()) + " " +
                        std::to_string(msg.error_code()) + " " + content);
    changed_.notify_all();
  }
  // The first `count` messages, once they are there.
  Lines WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, RecorderFolder::kWaitLimit, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Lines received_;
};

KoObjectPtr<KoPayload> Payload(const char* name, const char* data = nullptr,
                               const char* uuid = nullptr) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  payload->SetText(name, data, uuid);
  return payload;
}

class KoModuleManagerRoutingTest : public testing::Test {
 protected:
  ~KoModuleManagerRoutingTest() override {
    if (manager_) manager_->Shutdown();
  }

  // Writes the policy with `modules` (ids of recorders) and `routing`, then
  // makes, initialises and starts a manager for process `process_id`.
  void Start(const std::string& process_id, const Lines& modules, const std::string& routing) {
    std::string list;
    for (const std::string& id : modules) list += (list.empty() ? "" : ", ") + folder_.Module(id);
    folder_.WritePolicy("{\"modules\": [" + list + "], \"routing\": " + routing + "}");
    manager_ = std::make_unique<KoModuleManager>(dir_.path(), process_id, "", false);
    ASSERT_TRUE(manager_->Init(
        owner_, std::make_unique<korva::PolicyManager>(std::make_unique<korva::PolicyParser>()),
        std::make_unique<korva::KoModuleLoader>()));
    ASSERT_TRUE(manager_->Start());
  }

  bool WaitForLine(const std::string& line) { return folder_.WaitForLine(line); }

  TempDir dir_;
  RecorderFolder folder_{dir_};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
  std::unique_ptr<KoModuleManager> manager_;
};

TEST_F(KoModuleManagerRoutingTest, CommandsGoByNameAloneAndTheMasterAnswersUnroutedOnes) {
  Start("", {"m", "a"}, R"({"commands": [{"command": "C", "destination": "m"},
                                        {"command": "Q", "destination": ""}],
                           "events": [{"event": "D2", "destinations": ["m"]}]})");
  LogCapture log;
  manager_->PostCommand("a", Payload("C", "x").Get());
  // A command that arrived with a target of its own still goes by its name.
  manager_->PostKoMsg(KoMsg(korva::KO_MSG_COMMAND, Payload("C", "y").Get(), "p", "a"));
  // Without a route: an event of its name, error code 4, the request's
  // uuid and no data, for the sender.
  manager_->PostCommand("a", Payload("D", "z", "u-1").Get());
  // Listed without a destination: answered the same, noted at debug level.
  manager_->PostCommand("a", Payload("Q").Get());
  // Without a sender, the answer is routed as an event without target.
  manager_->PostCommand(nullptr, Payload("D2").Get());
  ASSERT_TRUE(WaitForLine("OnEvent m m D2 - 4 -")) << folder_.Dump();

  EXPECT_EQ(folder_.Calls("OnCommand"), Lines({"m a C - x", "m p C - y"}));
  EXPECT_EQ(folder_.Calls("OnEvent"), Lines({"a a D u-1 4 -", "a a Q - 4 -", "m m D2 - 4 -"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "Received command D without target!")) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "Received command Q without target!")) << log.Dump();
  EXPECT_FALSE(log.Has(KORVA_LOG_WARN, "Received command Q without target!")) << log.Dump();
  EXPECT_TRUE(owner_->WaitFor(0).empty());
}

TEST_F(KoModuleManagerRoutingTest, EventsGoToTheirTargetAloneOrToTheirListInOrder) {
  Start("", {"m", "a"}, R"({"events": [{"event": "E", "destinations": ["m", "a", "m", "3.x"]},
                                      {"event": "N", "destinations": []}]})");
  LogCapture log;
  manager_->PostEvent(nullptr, Payload("E", "1").Get());
  manager_->PostEvent("a", Payload("E", "2").Get());
  manager_->PostEvent("", Payload("E", "3").Get());
  manager_->PostEvent("nobody", Payload("E", "4").Get());
  manager_->PostEvent(nullptr, Payload("F").Get());
  manager_->PostEvent(nullptr, Payload("N").Get());
  manager_->PostEvent("a", Payload("last").Get());
  ASSERT_TRUE(WaitForLine("OnEvent a a last - 0 -")) << folder_.Dump();

  EXPECT_EQ(folder_.Calls("OnEvent"),
            Lines({"m m E - 0 1", "a a E - 0 1", "m m E - 0 1", "a a E - 0 2", "m m E - 0 3",
                   "a a E - 0 3", "m m E - 0 3", "a a last - 0 -"}));
  // The destination in another process goes to the process object.
  EXPECT_EQ(owner_->WaitFor(2), Lines({"3 - 3.x E - 0 1", "3 - 3.x E - 0 3"}));
  // A target of the sender's choosing that no module here has is no fault.
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "Cannot find target(nobody) for given event"));
  EXPECT_FALSE(log.Has(KORVA_LOG_ERROR, "Cannot find target(nobody) for given event"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Received event F without target!"));
  // Listed without destinations: followed by nobody here, by design.
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "Received event N without target!"));
  EXPECT_FALSE(log.Has(KORVA_LOG_ERROR, "Received event N without target!"));
}

TEST_F(KoModuleManagerRoutingTest, PoliciesGoToTheirTarget) {
  Start("", {"m"}, "{}");
  LogCapture log;
  manager_->PostPolicy(nullptr, Payload("P", "0").Get());
  manager_->PostPolicy("3.m", Payload("P", "1").Get());
  manager_->PostPolicy("m", Payload("P", "2").Get());
  manager_->PostKoMsg(KoMsg(korva::KO_MSG_POLICY, Payload("P", "3").Get(), "src", "m"));
  ASSERT_TRUE(WaitForLine("OnPolicy m P 3")) << folder_.Dump();
  EXPECT_EQ(folder_.Calls("OnPolicy"), Lines({"m P 2", "m P 3"}));
  EXPECT_EQ(owner_->WaitFor(1), Lines({"1 - 3.m P - 0 1"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Received policy without target!"));
}

TEST_F(KoModuleManagerRoutingTest, ProcessExitGoesToTheOwnerWhateverTheRouting) {
  Start("7", {"7.m"}, R"({"commands": [{"command": "FRAMEWORK_CMD_PROCESS_EXIT",
                                        "destination": "7.m"}]})");
  manager_->PostCommand("7.m", Payload("FRAMEWORK_CMD_PROCESS_EXIT", "x", "u").Get());
  EXPECT_EQ(owner_->WaitFor(1), Lines({"3 - 7. KORVA_COMMAND_EXIT - 0 none"}));
  manager_->Shutdown();
  EXPECT_TRUE(folder_.Calls("OnCommand").empty());
}

TEST_F(KoModuleManagerRoutingTest, ASlaveHandsWhatItCannotRouteToTheMaster) {
  Start("3", {"3.u"}, R"({"commands": [{"command": "C", "destination": "3.u"}]})");
  LogCapture log;
  manager_->PostCommand("3.u", Payload("D", "d").Get());
  manager_->PostEvent(nullptr, Payload("G").Get());
  // Bare ids are the master's modules.
  manager_->PostEvent("m", Payload("E", "e", "u-2").Get());
  // A third part reaches the module inside the full address.
  manager_->PostEvent("3.u.p", Payload("E", "f").Get());
  manager_->PostKoMsg(KoMsg(korva::KO_MSG_COMMAND, Payload("C", "c").Get(), "m", "3.u"));
  // The master sent a command here that this process has no route for: it
  // is answered here rather than handed back to be routed here again.
  manager_->PostKoMsg(KoMsg(korva::KO_MSG_COMMAND, Payload("X", "x", "u-9").Get(), "4.s", "3.u"));
  manager_->PostKoMsg(KoMsg(7, Payload("T").Get(), "m", "3.u"));

  EXPECT_EQ(owner_->WaitFor(4), Lines({"2 3.u - D - 0 d", "3 - - G - 0 -", "3 - m E u-2 0 e",
                                       "3 - 4.s X u-9 4 -"}));
  EXPECT_EQ(folder_.Calls("OnEvent"), Lines({"3.u 3.u.p E - 0 f"}));
  EXPECT_EQ(folder_.Calls("OnCommand"), Lines({"3.u m C - c"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Received command X for 3.u without a route in process 3"))
      << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Unknown message type"));
}

TEST_F(KoModuleManagerRoutingTest, MessagesForOtherProcessesAreDroppedOnceTheOwnerIsGone) {
  Start("", {"m"}, R"({"events": [{"event": "E", "destinations": ["3.x", "m"]}]})");
  owner_.reset();
  LogCapture log;
  manager_->PostEvent(nullptr, Payload("E").Get());
  ASSERT_TRUE(WaitForLine("OnEvent m m E - 0 -")) << folder_.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Unable to dispatch msg with target(3.x) to other process"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Cannot find target(3.x) for given event"));
}

}  // namespace
