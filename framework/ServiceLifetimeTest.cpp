#include "framework/ServiceLifetime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using korva::ServiceLifetime;

uint64_t TotalMs(const ServiceLifetime& schedule) {
  return schedule.due_time_ms + (schedule.expiries - 1) * schedule.period_ms;
}

TEST(ServiceLifetimeTest, ALifetimeThatFitsFiresOnce) {
  for (uint32_t seconds : {1u, 2u, 3600u, 4294967u}) {
    const ServiceLifetime schedule = ServiceLifetime::For(seconds);
    EXPECT_EQ(schedule.due_time_ms, seconds * 1000u) << seconds;
    EXPECT_EQ(schedule.period_ms, 0u);
    EXPECT_EQ(schedule.expiries, 1u);
  }
}

TEST(ServiceLifetimeTest, ALongerLifetimeIsSplitAndKeepsItsLength) {
  // 4294968 s is the first whose milliseconds overflow 32 bits; the last is
  // the largest lifetime a policy can give.
  for (uint32_t seconds : {4294968u, 86400u * 100, 4294967295u}) {
    const ServiceLifetime schedule = ServiceLifetime::For(seconds);
    EXPECT_EQ(TotalMs(schedule), uint64_t{seconds} * 1000) << seconds;
    EXPECT_GT(schedule.due_time_ms, 0u);
    EXPECT_LE(schedule.due_time_ms, schedule.period_ms);
    EXPECT_GT(schedule.expiries, 1u);
  }
}

}  // namespace
