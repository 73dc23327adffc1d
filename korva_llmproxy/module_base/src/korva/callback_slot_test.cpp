// The module's way to the host, against a fake host: what it posts and how
// long its payloads live.
#include "korva/callback_slot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/FakeModuleHost.h"

namespace korva {
namespace {

TEST(CallbackSlotTest, ThePlaceholderPostsNothing) {
  CallbackSlot slot;
  slot.post_command("CMD", "data");
  slot.post_log("line", 1);
  int32_t result = -1;
  EXPECT_EQ(slot.post_sync_command("CMD", "", &result, 10), nullptr);
  EXPECT_EQ(result, -1);
}

TEST(CallbackSlotTest, APostedCommandLivesUntilTheHostReleasesIt) {
  FakeModuleHost host;
  CallbackSlot slot;
  slot.replace(std::make_shared<ModuleCallback>(&host, "llm"));
  testing::internal::CaptureStdout();
  slot.post_command("CMD", "data");
  ASSERT_EQ(host.held().size(), 1u);
  IKoPayload* posted = host.held()[0].payload;
  EXPECT_EQ(host.held()[0].source, "llm");
  EXPECT_STREQ(posted->GetMsgId(), "CMD");
  EXPECT_STREQ(posted->GetUuid(), "CMD");
  EXPECT_EQ(std::string(posted->GetData(), posted->GetDataLength()), "data");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  testing::internal::CaptureStdout();
  host.ReleaseHeld();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tref_count reached 0, object released\n");
}

TEST(CallbackSlotTest, ASynchronousCommandHandsBackTheHostsAnswerAndResult) {
  FakeModuleHost host;
  CallbackSlot slot(std::make_shared<ModuleCallback>(&host, "llm"));
  testing::internal::CaptureStdout();
  int32_t result = -1;
  IKoPayload* answer = slot.post_sync_command("CMD", "", &result, 5000);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(answer->GetMsgId(), "CMD");
  answer->Release();

  host.SetSyncResult(2);
  EXPECT_EQ(slot.post_sync_command("CMD", "", &result, 10), nullptr);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(host.sync_sources(), (std::vector<std::string>{"llm", "llm"}));
  // The module's requests are freed when the host returns.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\tref_count reached 0, object released\n\tref_count reached 0, object released\n");
}

TEST(CallbackSlotTest, EverySynchronousRequestCarriesARequestIdOfItsOwn) {
  FakeModuleHost host;
  CallbackSlot slot(std::make_shared<ModuleCallback>(&host, "llm"));
  testing::internal::CaptureStdout();
  int32_t result = -1;
  for (int i = 0; i < 2; ++i) slot.post_sync_command("CMD", "", &result, 10)->Release();
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> uuids = host.sync_uuids();
  ASSERT_EQ(uuids.size(), 2u);
  EXPECT_NE(uuids[0], uuids[1]);
  for (const std::string& uuid : uuids) {
    EXPECT_NE(uuid, "CMD");
    EXPECT_EQ(uuid.size(), 36u) << uuid;
  }
}

TEST(CallbackSlotTest, LogLinesKeepTheirLevelAndEndAtANul) {
  FakeModuleHost host;
  CallbackSlot slot(std::make_shared<ModuleCallback>(&host, "llm"));
  slot.post_log(std::string("one\0two", 7), 7);
  EXPECT_EQ(host.lines(), (std::vector<FakeModuleHost::Line>{{7, "one"}}));
}

// A host whose log call for "held" waits until the test lets it go on.
class HoldingHost : public FakeModuleHost {
 public:
  void PostLog(const char* text, int32_t level) override {
    if (std::string_view(text) == "held") {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return going_on_; });
    }
    FakeModuleHost::PostLog(text, level);
  }
  void WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void GoOn() {
    std::lock_guard lock(mutex_);
    going_on_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool going_on_ = false;
};

// A line the host is slow to take holds up only its own thread: another
// thread's line reaches the host meanwhile.
TEST(CallbackSlotTest, ALineTheHostIsSlowToTakeHoldsUpNoOtherThread) {
  HoldingHost host;
  CallbackSlot slot(std::make_shared<ModuleCallback>(&host, "llm"));
  std::thread held([&] { slot.post_log("held", 1); });
  host.WaitUntilHeld();
  slot.post_log("other", 1);
  EXPECT_EQ(host.lines(), (std::vector<FakeModuleHost::Line>{{1, "other"}}));
  host.GoOn();
  held.join();
  EXPECT_EQ(host.lines().size(), 2u);
}

}  // namespace
}  // namespace korva
