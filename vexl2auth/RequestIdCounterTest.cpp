#include "vexl2auth/RequestIdCounter.h"

#include <gtest/gtest.h>

TEST(RequestIdCounterTest, RunsFromZeroAndWrapsHandingOutZeroTwice) {
  std::atomic<uint32_t> counter{0};
  EXPECT_EQ(RequestIdCounter::Next(counter), 0u);
  EXPECT_EQ(RequestIdCounter::Next(counter), 1u);
  EXPECT_EQ(RequestIdCounter::Next(counter), 2u);

  counter = 0xFFFFFFFEu;
  EXPECT_EQ(RequestIdCounter::Next(counter), 0xFFFFFFFEu);
  EXPECT_EQ(RequestIdCounter::Next(counter), 0u);  // 0xFFFFFFFF is never handed out
  EXPECT_EQ(RequestIdCounter::Next(counter), 0u);
  EXPECT_EQ(RequestIdCounter::Next(counter), 1u);
}
