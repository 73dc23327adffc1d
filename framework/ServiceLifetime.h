// When the service ends by itself: the policy's `service.lifetime`, in
// seconds, after the service started. The lifetime timer counts in 32-bit
// milliseconds, which hold about 49.7 days; a longer lifetime is split into
// equal periods, and only the last expiry ends the service.
#pragma once

#include <cstdint>

namespace korva {

struct ServiceLifetime {
  // The lifetime timer's arguments: the first expiry, then every period
  // (0: once).
  uint32_t due_time_ms = 0;
  uint32_t period_ms = 0;
  // The expiry on which the lifetime ends, counted from 1.
  uint64_t expiries = 1;

  // The schedule of `lifetime_seconds` (not 0); the whole lifetime,
  // due_time_ms + (expiries - 1) * period_ms, is exact to the millisecond.
  static ServiceLifetime For(uint32_t lifetime_seconds);
};

}  // namespace korva
