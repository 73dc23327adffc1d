#include "base/ModuleBase.h"

#include <gtest/gtest.h>

#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "korva/sdk/KoObject.h"
#include "log/LogUtils.h"
#include "support/CountedPayload.h"
#include "support/EventJournal.h"
#include "support/RecordingHostCallback.h"

namespace korva {
namespace {

// Journals every hook. A command whose data is "silent" gets no answer; a
// command whose data is "own-uuid" is answered with the uuid "V".
class HookRecorder : public ModuleBase {
 public:
  HookRecorder(EventJournal* journal, std::shared_future<void> run_gate)
      : journal_(journal), run_gate_(std::move(run_gate)) {}

 protected:
  int32_t OnInit(const char* policy) override {
    journal_->Add(std::string("OnInit ") + policy);
    return 0;
  }
  void OnRun() override {
    run_gate_.wait();
    journal_->Add("OnRun");
  }
  void OnStop() override { journal_->Add("OnStop"); }
  int32_t OnUnload() override { return 7; }
  int32_t HandlePolicy(KoObjectPtr<IKoPayload>& payload) override {
    journal_->Add(std::string("policy ") + payload->GetMsgId());
    return 0;
  }
  KoObjectPtr<KoPayload> HandleCommand(const char* source,
                                       KoObjectPtr<IKoPayload>& request) override {
    const std::string data =
        request->GetData() != nullptr ? std::string(request->GetData(), request->GetDataLength())
                                      : "";
    journal_->Add(std::string("command ") + request->GetMsgId() + " from " + source);
    if (data == "silent") return KoObjectPtr<KoPayload>();
    KoObjectPtr<KoPayload> answer(KoPayload::Create());
    answer->SetText(request->GetMsgId(), "answer", data == "own-uuid" ? "V" : nullptr);
    return answer;
  }
  int32_t HandleEvent(const char* target, KoObjectPtr<IKoPayload>& payload) override {
    journal_->Add(std::string("event ") + payload->GetMsgId() + " at " + target);
    return 0;
  }

 private:
  EventJournal* journal_;
  std::shared_future<void> run_gate_;
};

KoObjectPtr<KoPayload> Payload(const char* name, const char* data = "",
                               const char* uuid = nullptr) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  payload->SetText(name, data, uuid);
  return payload;
}

class ModuleBaseTest : public testing::Test {
 protected:
  ModuleBaseTest() {
    ModuleBase::ResetLogForwardingForTesting();
    std::promise<void> open;
    open.set_value();
    open_gate_ = open.get_future().share();
  }
  ~ModuleBaseTest() override { ModuleBase::ResetLogForwardingForTesting(); }

  KoObjectPtr<ModuleBase> NewModule(std::shared_future<void> gate = {}) {
    return KoObjectPtr<ModuleBase>(
        new KoObject<HookRecorder>(&journal_, gate.valid() ? gate : open_gate_));
  }

  EventJournal journal_;
  RecordingHostCallback host_;
  // A gate that OnRun passes at once.
  std::shared_future<void> open_gate_;
};

TEST_F(ModuleBaseTest, InitWithANullArgumentFailsWithoutCallingOnInit) {
  struct Case {
    const char* id;
    const char* policy;
    bool callback;
  };
  for (const Case& c : {Case{nullptr, "{}", true}, Case{"m", nullptr, true},
                        Case{"m", "{}", false}}) {
    auto module = NewModule();
    EXPECT_EQ(module->Init(c.id, c.policy, c.callback ? &host_ : nullptr), 1);
    EXPECT_EQ(module->module_id(), "");
  }
  EXPECT_EQ(journal_.Entries().size(), 0u) << journal_.Dump();
  EXPECT_EQ(host_.references(), 0);
}

TEST_F(ModuleBaseTest, InitKeepsOneReferenceToTheCurrentCallback) {
  auto module = NewModule();
  ASSERT_EQ(module->Init("m", "{\"a\": 1}", &host_), 0);
  EXPECT_TRUE(journal_.WaitFor("OnInit {\"a\": 1}"));
  EXPECT_EQ(module->module_id(), "m");
  ASSERT_EQ(module->Init("m", "{}", &host_), 0);
  EXPECT_EQ(host_.references(), 1);
  RecordingHostCallback other;
  ASSERT_EQ(module->Init("m", "{}", &other), 0);
  EXPECT_EQ(host_.references(), 0);
  EXPECT_EQ(other.references(), 1);
  EXPECT_EQ(module->Unload(), 7);
  module = KoObjectPtr<ModuleBase>();
  EXPECT_EQ(other.references(), 0);
}

TEST_F(ModuleBaseTest, TheFirstCallbackGetsTheLibraryLogAndEachModuleAnswersThroughItsOwn) {
  RecordingHostCallback second_host;
  auto first = NewModule();
  auto second = NewModule();
  ASSERT_EQ(first->Init("first", "{}", &host_), 0);
  ASSERT_EQ(second->Init("second", "{}", &second_host), 0);
  KLOG_WARN("a line of the library %d", 42);
  const auto logs = host_.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].text, "a line of the library 42");
  EXPECT_EQ(logs[0].level, KORVA_LOG_WARN);
  EXPECT_TRUE(second_host.Logs().empty());

  second->Start();
  second->OnCommand("peer", Payload("CMD").Get());
  ASSERT_TRUE(second_host.WaitForEvents(1));
  EXPECT_EQ(second_host.Events()[0].target, "peer");
  EXPECT_TRUE(host_.Events().empty());
  second->Stop();
}

TEST_F(ModuleBaseTest, ACommandQueuedBeforeStartIsAnsweredAfterOnRun) {
  std::promise<void> gate;
  auto module = NewModule(gate.get_future().share());
  ASSERT_EQ(module->Init("m", "{}", &host_), 0);
  EXPECT_EQ(module->OnCommand("src", Payload("CMD", "", "U").Get()), 0);
  module->Start();
  EXPECT_TRUE(host_.Events().empty());
  EXPECT_EQ(journal_.Count("command CMD from src"), 0u);
  gate.set_value();
  ASSERT_TRUE(host_.WaitForEvents(1));
  module->Stop();
  const auto entries = journal_.Entries();
  ASSERT_GE(entries.size(), 3u) << journal_.Dump();
  EXPECT_EQ(entries[1], "OnRun");
  EXPECT_EQ(entries[2], "command CMD from src");
  const auto event = host_.Events()[0];
  EXPECT_EQ(event.target, "src");
  EXPECT_EQ(event.msg_id, "CMD");
  EXPECT_EQ(event.data, "answer");
  EXPECT_EQ(event.uuid, "U");
}

TEST_F(ModuleBaseTest, AnswersCarryTheRequestUuidUnlessTheyHaveTheirOwn) {
  struct Case {
    const char* source;
    const char* data;
    const char* request_uuid;
    std::string target;
    std::string answer_uuid;
  };
  const Case cases[] = {
      {"s", "", "U", "s", "U"},
      {"s", "own-uuid", "U", "s", "V"},
      {"s", "", nullptr, "s", ""},
      // A null source is answered to the empty target, which the host
      // routes by its events list.
      {nullptr, "", "U", "", "U"},
  };
  auto module = NewModule();
  ASSERT_EQ(module->Init("m", "{}", &host_), 0);
  module->Start();
  for (const Case& c : cases) {
    // An empty answer posts nothing.
    module->OnCommand(c.source, Payload("QUIET", "silent", "Q").Get());
    module->OnCommand(c.source, Payload("CMD", c.data, c.request_uuid).Get());
  }
  ASSERT_TRUE(host_.WaitForEvents(std::size(cases)));
  module->Stop();
  const auto events = host_.Events();
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].msg_id, "CMD") << i;
    EXPECT_EQ(events[i].target, cases[i].target) << i;
    EXPECT_EQ(events[i].uuid, cases[i].answer_uuid) << i;
  }
}

TEST_F(ModuleBaseTest, PoliciesCommandsAndEventsAreHandledInArrivalOrder) {
  auto module = NewModule();
  ASSERT_EQ(module->Init("m", "{}", &host_), 0);
  module->OnPolicy(Payload("P").Get());
  module->OnEvent("m.x", Payload("E").Get());
  module->OnCommand("s", Payload("C").Get());
  module->OnPolicy(nullptr);
  module->OnEvent("m", nullptr);
  EXPECT_EQ(module->OnCommand("s", nullptr), 1);
  module->Start();
  ASSERT_TRUE(host_.WaitForEvents(1));
  module->Stop();
  const std::vector<std::string> expected = {"OnInit {}", "OnRun", "policy P", "event E at m.x",
                                             "command C from s", "OnStop"};
  EXPECT_EQ(journal_.Entries(), expected);
}

TEST_F(ModuleBaseTest, StartTwiceRunsOneWorkerAndStopAlwaysCallsOnStop) {
  auto never_started = NewModule();
  never_started->Stop();
  never_started->Stop();
  EXPECT_EQ(journal_.Count("OnStop"), 2u);
  EXPECT_EQ(journal_.Count("OnRun"), 0u);

  auto module = NewModule();
  ASSERT_EQ(module->Init("m", "{}", &host_), 0);
  module->Start();
  module->Start();
  ASSERT_TRUE(journal_.WaitFor("OnRun"));
  module->Stop();
  EXPECT_EQ(journal_.Count("OnRun"), 1u);
  EXPECT_EQ(journal_.Count("OnStop"), 3u);

  // The stop flag stays set: a new worker runs OnRun and ends without
  // handling a message.
  module->OnCommand("s", Payload("LATE").Get());
  module->Start();
  ASSERT_TRUE(journal_.WaitFor("OnRun", 2));
  module->Stop();
  EXPECT_EQ(journal_.Count("command LATE from s"), 0u);
  EXPECT_TRUE(host_.Events().empty());
}

TEST_F(ModuleBaseTest, MessagesStillQueuedAtStopAreReleasedOnceWhenTheModuleGoes) {
  int freed = 0;
  auto module = NewModule();
  ASSERT_EQ(module->Init("m", "{}", &host_), 0);
  module->OnCommand("s", CountedPayload::Create(&freed));
  module->OnEvent("m", CountedPayload::Create(&freed));
  module->OnPolicy(CountedPayload::Create(&freed));
  module->Stop();
  // Delivered after Stop: queued all the same, never handled.
  module->OnCommand("s", CountedPayload::Create(&freed));
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"OnInit {}", "OnStop"}));
  module = KoObjectPtr<ModuleBase>();
  EXPECT_EQ(freed, 4);
  EXPECT_TRUE(host_.Events().empty());
  EXPECT_EQ(host_.references(), 0);
}

}  // namespace
}  // namespace korva
