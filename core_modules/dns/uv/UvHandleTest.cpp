#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "uv/dns_uv_loop.h"
#include "uv/uv_poll.h"
#include "uv/uv_timer.h"

namespace korva::dns {
namespace {

// The owner of the wrappers under test: records every slot call.
struct Recorder {
  std::vector<std::string> calls;

  template <typename W>
  void Wire(W& wrapper) {
    wrapper.onClose = [](void* o) { static_cast<Recorder*>(o)->calls.push_back("close"); };
  }
  void WirePoll(UvPoll& poll) {
    Wire(poll);
    poll.onReadable = [](void* o) { static_cast<Recorder*>(o)->calls.push_back("readable"); };
    poll.onWritable = [](void* o) { static_cast<Recorder*>(o)->calls.push_back("writable"); };
    poll.onDisconnect = [](void* o) { static_cast<Recorder*>(o)->calls.push_back("disconnect"); };
  }
};

// A private loop and a socket for the poll; tests drive the dispatchers
// directly and run the loop to deliver close notifications.
class Harness {
 public:
  Harness() {
    EXPECT_EQ(uv_loop_init(&loop), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  }
  ~Harness() {
    poll.Close();
    timer.Close();
    RunOnce();
    EXPECT_EQ(uv_loop_close(&loop), 0);
    close(pair[0]);
    close(pair[1]);
  }
  void RunOnce() { uv_run(&loop, UV_RUN_NOWAIT); }
  void InitPoll() {
    ASSERT_EQ(poll.Init(&loop, pair[0]), 0);
    recorder.WirePoll(poll);
  }
  void InitTimer() {
    ASSERT_EQ(timer.Init(&loop), 0);
    recorder.Wire(timer);
  }

  uv_loop_t loop{};
  int pair[2] = {-1, -1};
  Recorder recorder;
  UvPoll poll{&recorder};
  UvTimer timer{&recorder};
};

struct DispatchCase {
  const char* name;
  void (*act)(Harness& h, UvPoll& poll, UvTimer& timer);
  std::vector<std::string> expected;
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class UvDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(UvDispatchTest, CallsTheExpectedSlots) {
  Harness h;
  GetParam().act(h, h.poll, h.timer);
  EXPECT_EQ(h.recorder.calls, GetParam().expected);
}

const DispatchCase kDispatchCases[] = {
    {"EbadfClosesOnceAndCallsNoSlot",
     [](Harness& t, UvPoll& poll, UvTimer&) {
       t.InitPoll();
       UvPoll::OnPoll(&poll.handle, UV_EBADF, UV_READABLE);
       EXPECT_TRUE(poll.IsClosing());
       UvPoll::OnPoll(&poll.handle, UV_EBADF, UV_READABLE);
       t.RunOnce();
       EXPECT_FALSE(poll.IsRegistered());
     },
     {"close"}},
    {"ReadableBeforeWritableBeforeDisconnect",
     [](Harness& t, UvPoll& poll, UvTimer&) {
       t.InitPoll();
       UvPoll::OnPoll(&poll.handle, 0, UV_DISCONNECT | UV_WRITABLE | UV_READABLE);
     },
     {"readable", "writable", "disconnect"}},
    {"OtherErrorWithoutEventsDoesNothing",
     [](Harness& t, UvPoll& poll, UvTimer&) {
       t.InitPoll();
       UvPoll::OnPoll(&poll.handle, UV_EIO, 0);
       EXPECT_FALSE(poll.IsClosing());
     },
     {}},
    {"UnsetOnTimerDoesNothing",
     [](Harness& t, UvPoll&, UvTimer& timer) {
       t.InitTimer();
       UvTimer::OnTimer(&timer.handle);
       timer.onTimer = nullptr;
       UvTimer::OnTimer(&timer.handle);
     },
     {}},
    {"CallsAfterTheCloseNotificationDoNothing",
     [](Harness& t, UvPoll& poll, UvTimer& timer) {
       t.InitPoll();
       t.InitTimer();
       timer.onTimer = [](void* o) { static_cast<Recorder*>(o)->calls.push_back("timer"); };
       poll.Close();
       timer.Close();
       t.RunOnce();
       EXPECT_EQ(poll.handle.data, nullptr);
       EXPECT_EQ(timer.handle.data, nullptr);
       UvPoll::OnPoll(&poll.handle, 0, UV_READABLE);
       UvPoll::OnPoll(&poll.handle, UV_EBADF, 0);
       UvTimer::OnTimer(&timer.handle);
       poll.Close();
       timer.Close();
       t.RunOnce();
     },
     {"close", "close"}},
    {"CloseOnAnUnregisteredWrapperDoesNothing",
     [](Harness& t, UvPoll& poll, UvTimer& timer) {
       poll.Close();
       timer.Close();
       EXPECT_FALSE(poll.IsClosing());
       EXPECT_FALSE(timer.IsClosing());
       t.RunOnce();
     },
     {}},
    {"CloseOnAClosingWrapperDoesNothing",
     [](Harness& t, UvPoll& poll, UvTimer&) {
       t.InitPoll();
       poll.Close();
       poll.Close();
       t.RunOnce();
     },
     {"close"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UvDispatchTest, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UvHandleTest, StartAddsToTheRequestedMask) {
  Harness h;
  h.InitPoll();
  ASSERT_EQ(h.poll.Start(UV_READABLE), 0);
  ASSERT_EQ(h.poll.Start(UV_WRITABLE), 0);
  EXPECT_EQ(h.poll.events, UV_READABLE | UV_WRITABLE);
  ASSERT_EQ(send(h.pair[1], "x", 1, 0), 1);
  h.RunOnce();
  EXPECT_EQ(h.recorder.calls, (std::vector<std::string>{"readable", "writable"}));
}

TEST(UvHandleTest, InitOfABadSocketLeavesTheWrapperUnregistered) {
  Harness h;
  UvPoll bad(&h.recorder);
  EXPECT_LT(bad.Init(&h.loop, -1), 0);
  EXPECT_FALSE(bad.IsRegistered());
}

// Under memcheck (the korva_dns_uv_memcheck test): wrappers that their owner
// lets go of are freed only after their close notifications, whether the
// loop thread still runs or has stopped.
TEST(UvHandleLifetimeTest, OwnerLetsGoOfAStartedPollAndTimerWhileTheLoopRuns) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  struct Owner {
    UvHandlePtr<UvPoll> poll;
    UvHandlePtr<UvTimer> timer;
    std::promise<void> ticked;
    bool tickedOnce = false;
  } owner;
  {
    DnsUvLoop loop;
    ASSERT_EQ(loop.Init(), 0);
    owner.poll.reset(new UvPoll(&owner));
    ASSERT_EQ(owner.poll->Init(loop.GetLoop(), pair[0]), 0);
    ASSERT_EQ(owner.poll->Start(UV_READABLE), 0);
    owner.timer.reset(new UvTimer(&owner));
    ASSERT_EQ(owner.timer->Init(loop.GetLoop()), 0);
    owner.timer->onTimer = [](void* o) {
      auto* self = static_cast<Owner*>(o);
      if (!self->tickedOnce) self->ticked.set_value();
      self->tickedOnce = true;
    };
    ASSERT_EQ(owner.timer->Start(1, 1), 0);
    ASSERT_EQ(loop.StartLoopThread(), 0);
    owner.ticked.get_future().wait();

    std::promise<void> released;
    loop.PostTask([&] {
      owner.poll.reset();
      owner.timer.reset();
      released.set_value();
    });
    released.get_future().wait();
    loop.StopLoopThread();
    int handles = 0;
    uv_walk(loop.GetLoop(), [](uv_handle_t*, void* n) { ++*static_cast<int*>(n); }, &handles);
    EXPECT_EQ(handles, 0);
  }
  close(pair[0]);
  close(pair[1]);
}

TEST(UvHandleLifetimeTest, OwnerLetsGoAfterTheStopAndBeforeTheLoopIsDestroyed) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  int owner = 0;
  {
    DnsUvLoop loop;
    ASSERT_EQ(loop.Init(), 0);
    UvHandlePtr<UvPoll> poll(new UvPoll(&owner));
    ASSERT_EQ(poll->Init(loop.GetLoop(), pair[0]), 0);
    ASSERT_EQ(poll->Start(UV_READABLE), 0);
    UvHandlePtr<UvTimer> timer(new UvTimer(&owner));
    ASSERT_EQ(timer->Init(loop.GetLoop()), 0);
    ASSERT_EQ(timer->Start(60000, 60000), 0);
    UvHandlePtr<UvPoll> unregistered(new UvPoll(&owner));
    ASSERT_EQ(loop.StartLoopThread(), 0);
    loop.StopLoopThread();
    poll->Stop();
    timer->Stop();
    poll->Close();  // closing already: letting go leaves the freeing to the close
  }
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace korva::dns
