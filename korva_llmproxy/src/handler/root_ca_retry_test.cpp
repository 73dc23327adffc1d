#include "handler/root_ca_retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korva::handler {
namespace {

using std::chrono::milliseconds;

bool WaitFor(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 400 && value.load() < expected; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  return value.load() >= expected;
}

// Each failed answer asks once more, after the wait; a good answer asks
// nothing; stopping ends a wait under way.
TEST(RootCaRetryTest, EachFailureAsksOnceMoreAndSuccessStopsAsking) {
  std::atomic<int> asked{0};
  auto retry = std::make_unique<RootCaRetry>([&] { asked++; }, milliseconds(10));
  retry->failed();
  ASSERT_TRUE(WaitFor(asked, 1));
  retry->failed();
  ASSERT_TRUE(WaitFor(asked, 2));
  retry->succeeded();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(asked.load(), 2);
  retry->failed();
  retry.reset();  // within the wait: nothing more is asked
  EXPECT_LE(asked.load(), 3);
}

TEST(RootCaRetryTest, StoppingDuringALongWaitReturnsAtOnceWithoutAsking) {
  std::atomic<int> asked{0};
  auto retry = std::make_unique<RootCaRetry>([&] { asked++; }, milliseconds(60000));
  retry->failed();
  retry.reset();
  EXPECT_EQ(asked.load(), 0);
}

}  // namespace
}  // namespace korva::handler
