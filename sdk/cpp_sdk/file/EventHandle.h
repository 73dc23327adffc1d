// An unnamed event: a flag that threads wait for, set and reset by others.
//
// Manual-reset events stay signalled after `Set` and release every waiter
// until `Reset`; auto-reset events release one waiter per `Set` and return to
// non-signalled when that waiter's `Wait` answers Ok. Set, Reset and Wait may
// run on different threads at once; Close and destruction must not run while
// another thread is inside Wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

enum class EventResult : int32_t {
  Ok = 0,        // done; for Wait: the event was signalled
  NoHandle = 1,  // the event has been closed; nothing was done
  Timeout = 2,   // Wait only: the time-out ran out first
  Failed = 3,    // kept for callers; this event has no failing call
};

class EventHandle {
 public:
  // Wait without a time limit.
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  // The event starts non-signalled.
  explicit EventHandle(bool auto_reset);
  ~EventHandle();
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;

  EventResult Set();
  EventResult Reset();
  // Waits up to `timeout_ms` milliseconds (kInfinite: without limit) for the
  // event to be signalled.
  EventResult Wait(uint32_t timeout_ms);
  // Releases the event; every later call answers NoHandle. Safe to repeat.
  void Close();

 private:
  // A Set hands the event to threads already waiting before it marks the
  // event signalled, so that no Set is lost to a waiter that has not woken
  // up yet, as with the system events these stand for.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool signalled = false;
    // Auto-reset: threads inside Wait, and releases handed to them by Set
    // and not yet taken.
    uint32_t waiters = 0;
    uint32_t releases = 0;
    // Manual-reset: the number of Sets, so that a Reset right after a Set
    // still lets go every thread that was waiting at the Set.
    uint64_t sets = 0;
  };

  const bool auto_reset_;
  std::unique_ptr<State> state_;
};
