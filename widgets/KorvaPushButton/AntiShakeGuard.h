// Refuses events that follow the last accepted one by less than an interval.
// Reads a monotonic clock (injectable), so a wall clock set back cannot
// refuse events until it catches up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

class AntiShakeGuard {
 public:
  // Milliseconds of some clock that never goes back.
  using Clock = std::function<int64_t()>;

  static int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  explicit AntiShakeGuard(Clock clock = MonotonicMs) : clock_(std::move(clock)) {}

  // True when less than the interval has passed since the last accepted
  // event (that time is kept); otherwise the event is accepted: its time is
  // stored and the answer is false.
  bool IsRepeated() {
    const int64_t now = clock_();
    if (now - last_accepted_ms_.load() < interval_ms_) return true;
    last_accepted_ms_.exchange(now);
    return false;
  }

  void SetInterval(int interval_ms) { interval_ms_ = interval_ms; }
  int64_t LastAcceptedMs() const { return last_accepted_ms_.load(); }

 private:
  Clock clock_;
  std::atomic<int64_t> last_accepted_ms_{0};
  int interval_ms_ = 1000;
};
