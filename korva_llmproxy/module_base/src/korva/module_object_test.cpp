// The module object in this process, driven as the host drives it, with a
// fake host and a module that records what reaches it.
#include "korva/module_object.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "korva/module_base.h"
#include "support/FakeModuleHost.h"

namespace korva {
namespace {

// Records every call; a command named "THROW" fails, one named "AFTER_STOP"
// waits until the module's stop has run.
class Recorder final : public KorvaModule {
 public:
  struct Call {
    std::string what;
    pid_t thread;
  };

  void init(ModuleContext&, const std::string& id, const std::string& configuration) override {
    record("init " + id + " " + configuration);
  }
  void start(ModuleContext&) override { record("start"); }
  void stop(ModuleContext&) override {
    record("stop");
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    stopped_signal_.notify_all();
  }
  int32_t unload() override { return 7; }
  void on_command(ModuleContext& context, const std::string& source, const std::string& name,
                  std::string data) override {
    if (name == "THROW") throw std::runtime_error("failed");
    if (name == "AFTER_STOP") {
      std::unique_lock<std::mutex> lock(mutex_);
      stopped_signal_.wait(lock, [this] { return stopped_; });
    }
    // A job's context can post and log, but holds no queue.
    const bool has_queue = context.job_queue.queue.has_value();
    record("command " + source + " " + name + " " + data + (has_queue ? " queue" : ""));
  }
  void on_event(ModuleContext&, const std::string& target, const std::string& name,
                std::string data) override {
    record("event " + target + " " + name + " " + data);
  }
  void on_policy(ModuleContext&, const std::string& name, std::string data) override {
    record("policy " + name + " " + data);
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Call& call : calls()) out.push_back(call.what);
    return out;
  }

 private:
  void record(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({std::move(what), gettid()});
  }

  mutable std::mutex mutex_;
  std::condition_variable stopped_signal_;
  bool stopped_ = false;
  std::vector<Call> calls_;
};

// A host payload with any name, data pointer and length.
class RawPayload final : public IKoPayload {
 public:
  RawPayload(const char* name, const char* data, uint32_t length)
      : name_(name), data_(data), length_(length) {}
  void AddRef() override { ADD_FAILURE() << "a host payload is only borrowed"; }
  void Release() override { ADD_FAILURE() << "a host payload is only borrowed"; }
  const char* GetMsgId() override { return name_; }
  const char* GetData() override { return data_; }
  uint32_t GetDataLength() override { return length_; }
  const char* GetUuid() override { return nullptr; }
  int32_t GetErrorCode() override { return 0; }

 private:
  const char* name_;
  const char* data_;
  uint32_t length_;
};

class ModuleObjectTest : public testing::Test {
 protected:
  ModuleObjectTest() { object_->AddRef(); }
  ~ModuleObjectTest() override { object_->Release(); }

  void Init(const char* id = "llm") { EXPECT_EQ(object_->Init(id, "{}", &host_), 0); }
  int32_t Command(const char* name, const char* data = "") {
    RawPayload payload(name, data, static_cast<uint32_t>(std::string(data).size()));
    return object_->OnCommand("src", &payload);
  }
  size_t Errors() const {
    size_t count = 0;
    for (const FakeModuleHost::Line& line : host_.lines()) count += line.level == 3;
    return count;
  }

  FakeModuleHost host_;
  std::shared_ptr<Recorder> module_ = std::make_shared<Recorder>();
  ModuleObject* object_ = new ModuleObject(module_);
};

TEST_F(ModuleObjectTest, InitWritesItsLineAndAlwaysSucceeds) {
  EXPECT_EQ(object_->Init("llm", "not json", &host_), 0);
  EXPECT_EQ(module_->names(), std::vector<std::string>{"init llm not json"});
  EXPECT_EQ(host_.lines(), (std::vector<FakeModuleHost::Line>{{1, "[Init] moduleID:llm"}}));
  object_->Stop();
}

TEST_F(ModuleObjectTest, AHostStringThatIsNotUtf8BecomesEmpty) {
  EXPECT_EQ(object_->Init("ll\xC3", "{\"a\":\"\xFF\"}", &host_), 0);
  EXPECT_EQ(module_->names(), std::vector<std::string>{"init  "});
  EXPECT_EQ(host_.lines(), (std::vector<FakeModuleHost::Line>{{1, "[Init] moduleID:"}}));
  object_->Stop();
}

TEST_F(ModuleObjectTest, JobsFromOneThreadRunInOrderOnOneWorker) {
  Init();
  for (const char* name : {"e1", "e2", "e3", "e4", "e5"}) {
    RawPayload payload(name, "d", 1);
    object_->OnEvent("llm.target", &payload);
  }
  object_->Stop();
  std::vector<Recorder::Call> events;
  for (const Recorder::Call& call : module_->calls()) {
    if (call.what.rfind("event ", 0) == 0) events.push_back(call);
  }
  ASSERT_EQ(events.size(), 5u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].what, "event llm.target e" + std::to_string(i + 1) + " d");
    EXPECT_EQ(events[i].thread, events[0].thread);
  }
  EXPECT_NE(events[0].thread, gettid());
}

TEST_F(ModuleObjectTest, AFailedJobIsReportedOnceAndTheNextRuns) {
  Init();
  Command("THROW");
  Command("NEXT", "x");
  object_->Stop();
  EXPECT_EQ(Errors(), 1u);
  // The job may run before or after the module's stop, which drains the queue.
  const std::vector<std::string> names = module_->names();
  EXPECT_NE(std::find(names.begin(), names.end(), "command src NEXT x"), names.end());
}

TEST_F(ModuleObjectTest, StopRunsTheModuleStopThenEveryQueuedJob) {
  Init();
  Command("AFTER_STOP", "0");
  for (int i = 1; i < 10; ++i) Command("JOB", std::to_string(i).c_str());
  object_->Stop();
  const std::vector<std::string> names = module_->names();
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names[1], "stop");
  EXPECT_EQ(names[2], "command src AFTER_STOP 0");
  EXPECT_EQ(names[11], "command src JOB 9");
}

TEST_F(ModuleObjectTest, CommandsBeforeInitAndAfterStopAreDropped) {
  EXPECT_EQ(Command("EARLY"), 0);
  Init();
  object_->Stop();
  EXPECT_EQ(Command("LATE"), 0);
  RawPayload payload("LATE", nullptr, 0);
  object_->OnPolicy(&payload);
  object_->OnEvent("t", &payload);
  EXPECT_EQ(module_->names(), (std::vector<std::string>{"init llm {}", "stop"}));
  EXPECT_EQ(host_.lines().size(), 1u);
  EXPECT_EQ(object_->Unload(), 7);
}

TEST_F(ModuleObjectTest, ANullPayloadIsRefusedAndQueuesNothing) {
  Init();
  EXPECT_EQ(object_->OnCommand("src", nullptr), ModuleObject::kInvalidArgument);
  object_->OnPolicy(nullptr);
  object_->OnEvent("t", nullptr);
  object_->Stop();
  EXPECT_EQ(module_->names(), (std::vector<std::string>{"init llm {}", "stop"}));
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(ModuleObjectTest, PayloadsAreCopiedAsTheyCanBeRead) {
  Init();
  RawPayload null_data("P", nullptr, 5);
  object_->OnPolicy(&null_data);
  RawPayload bad_name("\xC0\x80", "abc", 2);
  object_->OnPolicy(&bad_name);
  object_->Stop();
  // The policy jobs run on the module's own thread, before or after the
  // stop: only their order among themselves is fixed.
  std::vector<std::string> names = module_->names();
  ASSERT_EQ(std::erase(names, "stop"), 1u);
  EXPECT_EQ(names,
            (std::vector<std::string>{"init llm {}", "policy P ", "policy <encoding error> ab"}));
}

TEST(ModuleObjectDeathTest, CountErrorsAbort) {
  auto* object = new ModuleObject(std::make_shared<Recorder>());
  EXPECT_DEATH(object->Release(), "IKoBase::Release called, but refcount was zero");
  object->ref_count_for_testing().set_for_testing(INT_MAX);
  EXPECT_DEATH(object->AddRef(), "IKoBase::AddRef: refcount has overflowed");
  object->ref_count_for_testing().set_for_testing(1);
  testing::internal::CaptureStdout();
  object->Release();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tref_count reached 0, object released\n");
}

}  // namespace
}  // namespace korva
