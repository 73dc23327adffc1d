#include "korva/sdk/InterruptibleSleeper.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/LogCapture.h"

namespace {

TEST(InterruptibleSleeperTest, UninterruptedSleepRunsItsTime) {
  InterruptibleSleeper sleeper;
  EXPECT_TRUE(sleeper.Sleep(0));
  EXPECT_TRUE(sleeper.Sleep(20));
}

TEST(InterruptibleSleeperTest, InterruptWakesEverySleeperAtOnce) {
  InterruptibleSleeper sleeper;
  std::vector<std::thread> threads;
  bool results[2] = {true, true};
  // Without the interrupt these would wait until the test times out.
  for (bool& result : results) threads.emplace_back([&] { result = sleeper.Sleep(-1); });
  sleeper.Interrupt();
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(results[0]);
  EXPECT_FALSE(results[1]);
}

TEST(InterruptibleSleeperTest, InterruptHoldsUntilReset) {
  LogCapture log;
  InterruptibleSleeper sleeper;
  sleeper.Interrupt();
  sleeper.Interrupt();
  EXPECT_FALSE(sleeper.Sleep(-1));  // an interrupt before the sleep is not lost
  EXPECT_FALSE(sleeper.Sleep(0));
  sleeper.Reset();
  sleeper.Reset();
  EXPECT_TRUE(sleeper.Sleep(10));
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

}  // namespace
