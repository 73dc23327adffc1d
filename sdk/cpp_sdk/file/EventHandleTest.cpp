#include "file/EventHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/Eventually.h"

namespace {

// Starts `count` threads that each wait without limit and count their Ok.
std::vector<std::thread> StartWaiters(EventHandle& event, int count, std::atomic<int>& released) {
  std::vector<std::thread> waiters;
  for (int i = 0; i < count; ++i) {
    waiters.emplace_back([&event, &released] {
      if (event.Wait(EventHandle::kInfinite) == EventResult::Ok) ++released;
    });
  }
  return waiters;
}

TEST(EventHandleTest, ResultCodesKeepTheirValues) {
  EXPECT_EQ(static_cast<int32_t>(EventResult::Ok), 0);
  EXPECT_EQ(static_cast<int32_t>(EventResult::NoHandle), 1);
  EXPECT_EQ(static_cast<int32_t>(EventResult::Timeout), 2);
  EXPECT_EQ(static_cast<int32_t>(EventResult::Failed), 3);
}

TEST(EventHandleTest, StartsNonSignalled) {
  for (bool auto_reset : {true, false}) {
    EventHandle event(auto_reset);
    EXPECT_EQ(event.Wait(0), EventResult::Timeout);
    EXPECT_EQ(event.Wait(20), EventResult::Timeout);
  }
}

TEST(EventHandleTest, AutoResetReleasesOneWaitPerSet) {
  EventHandle event(true);
  EXPECT_EQ(event.Set(), EventResult::Ok);
  EXPECT_EQ(event.Set(), EventResult::Ok);  // a signalled event stays signalled once
  EXPECT_EQ(event.Wait(0), EventResult::Ok);
  EXPECT_EQ(event.Wait(0), EventResult::Timeout);

  EXPECT_EQ(event.Set(), EventResult::Ok);
  EXPECT_EQ(event.Reset(), EventResult::Ok);
  EXPECT_EQ(event.Wait(0), EventResult::Timeout);
}

TEST(EventHandleTest, AutoResetSetReleasesExactlyOneOfSeveralWaiters) {
  EventHandle event(true);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters = StartWaiters(event, 3, released);

  // Sets given while all three wait each release one of them, even when they
  // come faster than the waiters wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  event.Set();
  ASSERT_TRUE(Eventually([&] { return released == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(released, 1);

  event.Set();
  event.Set();
  ASSERT_TRUE(Eventually([&] { return released == 3; }));
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(event.Wait(0), EventResult::Timeout);
}

TEST(EventHandleTest, ManualResetReleasesEveryWaiterUntilReset) {
  EventHandle event(false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters = StartWaiters(event, 3, released);

  EXPECT_EQ(event.Set(), EventResult::Ok);
  ASSERT_TRUE(Eventually([&] { return released == 3; }));
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(event.Wait(0), EventResult::Ok);
  EXPECT_EQ(event.Wait(EventHandle::kInfinite), EventResult::Ok);

  EXPECT_EQ(event.Reset(), EventResult::Ok);
  EXPECT_EQ(event.Wait(0), EventResult::Timeout);
}

TEST(EventHandleTest, ManualResetSetThenResetStillReleasesThoseWaiting) {
  EventHandle event(false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters = StartWaiters(event, 2, released);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  event.Set();
  event.Reset();
  // Whichever waiters were inside Wait at the Set are released; a late one
  // is released by the next Set.
  event.Set();
  ASSERT_TRUE(Eventually([&] { return released == 2; }));
  for (std::thread& t : waiters) t.join();
}

TEST(EventHandleTest, SetFromAnotherThreadEndsATimedWait) {
  EventHandle event(true);
  std::thread setter([&event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  EXPECT_EQ(event.Wait(60'000), EventResult::Ok);
  setter.join();
}

TEST(EventHandleTest, ClosedEventAnswersNoHandle) {
  EventHandle event(false);
  event.Set();
  event.Close();
  EXPECT_EQ(event.Set(), EventResult::NoHandle);
  EXPECT_EQ(event.Reset(), EventResult::NoHandle);
  EXPECT_EQ(event.Wait(0), EventResult::NoHandle);
  EXPECT_EQ(event.Wait(EventHandle::kInfinite), EventResult::NoHandle);
  event.Close();
}

}  // namespace
