#include "framework/ServiceLifetime.h"

#include <limits>

namespace korva {

namespace {

// The period of a lifetime too long for one expiry: one day.
constexpr uint64_t kLongLifetimePeriodMs = 24ull * 60 * 60 * 1000;

}  // namespace

ServiceLifetime ServiceLifetime::For(uint32_t lifetime_seconds) {
  // In 64 bits: 1000 times a 32-bit count does not fit in 32.
  const uint64_t total_ms = static_cast<uint64_t>(lifetime_seconds) * 1000;
  ServiceLifetime schedule;
  if (total_ms <= std::numeric_limits<uint32_t>::max()) {
    schedule.due_time_ms = static_cast<uint32_t>(total_ms);
    return schedule;
  }
  // The first expiry takes the remainder (1 ms to one period), every later
  // one a whole period.
  const uint64_t later = (total_ms - 1) / kLongLifetimePeriodMs;
  schedule.due_time_ms = static_cast<uint32_t>(total_ms - later * kLongLifetimePeriodMs);
  schedule.period_ms = static_cast<uint32_t>(kLongLifetimePeriodMs);
  schedule.expiries = later + 1;
  return schedule;
}

}  // namespace korva
