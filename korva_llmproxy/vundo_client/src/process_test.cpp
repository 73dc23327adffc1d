#include "vundo_client/src/process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "support/EventJournal.h"
#include "support/FakeDriverPort.h"
#include "support/ProcessPortMessages.h"
#include "support/ThreadCount.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva::vundo_client::process {
namespace {

using Bytes = std::vector<uint8_t>;

// No reply comes for a message the client ignores; this long is waited for
// one that must not come.
constexpr int64_t kNoReplyWaitMs = 1000;

uint32_t U32At(const Bytes& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

class ProcessPortClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the port admits root clients only; run as root";
    ASSERT_TRUE(driver_.serving());
    auto connected = ProcessPort::connect();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ProcessPort>>(connected));
    port_ = std::get<std::unique_ptr<ProcessPort>>(std::move(connected));
  }

  void Start() {
    port_->start(
        [this](const ProcessCreateInfo& info) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            created_.push_back(info);
          }
          journal_.Add("create " + std::to_string(info.process_id));
          ProcessCreateReply reply;
          reply.flags = 0x5;
          reply.tag_length = 6;
          for (size_t i = 0; i < reply.tag.size(); ++i) reply.tag[i] = static_cast<uint8_t>(i + 1);
          return reply;
        },
        [this](uint32_t pid) { journal_.Add("terminate " + std::to_string(pid)); });
  }
  // A create message the client answers: every earlier message is handled
  // by the time this returns.
  Bytes Answered(uint32_t pid) {
    Bytes reply;
    EXPECT_EQ(driver_.Send(CreateBody(pid, 1, u"/bin/x", u"x"), &reply), STATUS_SUCCESS);
    return reply;
  }
  std::vector<ProcessCreateInfo> Created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }

  TempDir temp_;
  ScopedRuntimeFolders folders_{temp_.path()};
  FakeDriverPort driver_{u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}"};
  std::unique_ptr<ProcessPort> port_;
  std::mutex mutex_;
  std::vector<ProcessCreateInfo> created_;
  EventJournal journal_;
};

TEST_F(ProcessPortClientTest, CreateMessagesAreAnsweredWithTheHandlersRecord) {
  Start();
  testing::internal::CaptureStderr();
  Bytes reply;
  EXPECT_EQ(driver_.Send(CreateBody(77, 1, u"/bin/x", u"x", 4111), &reply, kNoReplyWaitMs),
            STATUS_TIMEOUT);
  EXPECT_TRUE(reply.empty());

  EXPECT_EQ(driver_.Send(CreateBody(4321, 1234, u"/usr/bin/agent", u"agent --go"), &reply),
            STATUS_SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vundo_client] ProcessCreate message too small: 4111 bytes\n");
  // The record after the reply header (which routed it to this message).
  ASSERT_EQ(reply.size(), 80u);
  EXPECT_EQ(U32At(reply, 0), 4321u);
  EXPECT_EQ(U32At(reply, 4), 1234u);
  EXPECT_EQ(U32At(reply, 8), 0x5u);
  EXPECT_EQ(U32At(reply, 12), 6u);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(reply[16 + i], i + 1) << i;

  const std::vector<ProcessCreateInfo> created = Created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].process_id, 4321u);
  EXPECT_EQ(created[0].parent_process_id, 1234u);
  EXPECT_EQ(created[0].image_name, "/usr/bin/agent");
  EXPECT_EQ(created[0].command_line, "agent --go");
}

TEST_F(ProcessPortClientTest, TextsAreDecodedWholeAndLossily) {
  Start();
  const std::u16string full(1024, u'a');
  const std::u16string unpaired = u"run \xD800 now";
  EXPECT_EQ(driver_.Send(CreateBody(5, 1, full, unpaired), nullptr), STATUS_SUCCESS);
  Answered(6);
  const std::vector<ProcessCreateInfo> created = Created();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].image_name, std::string(1024, 'a'));
  EXPECT_EQ(created[0].command_line, "run \xEF\xBF\xBD now");
}

TEST_F(ProcessPortClientTest, TerminationsReachTheHandlerAndOtherTypesNothing) {
  Start();
  testing::internal::CaptureStderr();
  driver_.Send(TerminateBody(91, 7));
  driver_.Send(TerminateBody(92));
  Bytes other = TerminateBody(93);
  PutU32(&other, 0, 3);
  Bytes reply;
  EXPECT_EQ(driver_.Send(other, &reply, kNoReplyWaitMs), STATUS_TIMEOUT);
  Answered(94);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vundo_client] ProcessTerminate message too small: 7 bytes\n");
  EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"terminate 92", "create 94"}));
}

TEST_F(ProcessPortClientTest, StopEndsABlockedReceiveSilently) {
  const size_t before = ThreadCount();
  Start();
  Answered(1);  // the thread is in its receive loop
  testing::internal::CaptureStderr();
  port_->stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ThreadCount(), before);
}

TEST_F(ProcessPortClientTest, StartingTwiceStartsOneThreadAndKeepsTheFirstHandlers) {
  const size_t before = ThreadCount();
  Start();
  bool second_called = false;
  port_->start([&](const ProcessCreateInfo&) { second_called = true; return ProcessCreateReply{}; },
               [&](uint32_t) { second_called = true; });
  EXPECT_EQ(ThreadCount(), before + 1);
  Answered(1);
  driver_.Send(TerminateBody(2));
  Answered(3);
  EXPECT_FALSE(second_called);
  EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"create 1", "terminate 2", "create 3"}));
}

}  // namespace
}  // namespace korva::vundo_client::process

namespace korva::vundo_client::process {
namespace {

// A reconnecting port with no driver yet, then a driver that goes away and
// comes back: each connect is told and answered, and the link events come
// in order, once each.
class ReconnectingPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the port admits root clients only; run as root";
  }

  void Start() {
    LinkHandlers link;
    link.connected = [this] {
      journal_.Add("connected");
      ProcessRecord record;
      record.process_id = 4242;
      record.flags = kFlagRedirect | kFlagInherit;
      EXPECT_EQ(port_->send_records({record}), std::nullopt);
    };
    link.lost = [this](const PortError&) { journal_.Add("lost"); };
    link.refused = [this](const PortError&) { refusals_++; };
    port_->start([](const ProcessCreateInfo&) { return ProcessCreateReply{{}, 0x13, 0}; },
                 [](uint32_t) {}, std::move(link));
  }

  // Waits (bounded) for the client to answer a create.
  bool Answers(FakeDriverPort& driver) {
    for (int i = 0; i < 100; ++i) {
      std::vector<uint8_t> reply;
      if (driver.Send(CreateBody(9, 1, u"/bin/x", u"x"), &reply, 200) == STATUS_SUCCESS &&
          reply.size() == 80 && U32At(reply, 8) == 0x13) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static bool HoldsRecord4242(const FakeDriverPort& driver) {
    for (const auto& message : driver.messages()) {
      if (message.size() == 20488 && U32At(message, 0) == 3 && U32At(message, 8) == 4242) {
        return true;
      }
    }
    return false;
  }

  TempDir temp_;
  ScopedRuntimeFolders folders_{temp_.path()};
  std::unique_ptr<ProcessPort> port_ = ProcessPort::reconnecting();
  EventJournal journal_;
  std::atomic<int> refusals_{0};
};

TEST_F(ReconnectingPortTest, ConnectsWhenTheDriverAppearsAndAgainAfterItsRestart) {
  Start();  // no driver: the first attempt is refused at once
  EXPECT_GE(refusals_.load(), 1);
  EXPECT_EQ(port_->send_records({ProcessRecord{}}).value_or(PortError{}).code,
            static_cast<HRESULT>(0x800700E9u));
  {
    FakeDriverPort driver(u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}");
    ASSERT_TRUE(driver.serving());
    ASSERT_TRUE(Answers(driver));
    EXPECT_TRUE(HoldsRecord4242(driver));
  }  // the driver goes away
  FakeDriverPort restarted(u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}");
  ASSERT_TRUE(restarted.serving());
  ASSERT_TRUE(Answers(restarted));
  EXPECT_TRUE(HoldsRecord4242(restarted));
  EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"connected", "lost", "connected"}));
  testing::internal::CaptureStderr();
  port_->stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ReconnectingPortTest, StopEndsTheWaitForADriverThatNeverCame) {
  const size_t before = ThreadCount();
  Start();
  port_->stop();
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_TRUE(journal_.Entries().empty());
}

// The driver closing the port under a plain port ends its thread without a
// line on standard error: an orderly close is no error.
TEST(ProcessPortCloseTest, ADriverThatClosesEndsTheThreadSilently) {
  if (geteuid() != 0) GTEST_SKIP() << "the port admits root clients only; run as root";
  TempDir temp;
  ScopedRuntimeFolders folders{temp.path()};
  auto driver = std::make_unique<FakeDriverPort>(u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}");
  auto connected = ProcessPort::connect();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ProcessPort>>(connected));
  auto port = std::get<std::unique_ptr<ProcessPort>>(std::move(connected));
  std::atomic<bool> lost{false};
  LinkHandlers link;
  link.lost = [&](const PortError&) { lost = true; };
  testing::internal::CaptureStderr();
  port->start([](const ProcessCreateInfo&) { return ProcessCreateReply{}; }, [](uint32_t) {},
              std::move(link));
  driver.reset();
  for (int i = 0; i < 200 && !lost; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(lost);
  port->stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace korva::vundo_client::process
