#include "file/EventHandle.h"

#include <chrono>

namespace {

// Waits on `cv` until `ready` holds or `timeout_ms` has passed; true when
// `ready` holds.
template <typename Ready>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeout_ms,
             Ready ready) {
  if (timeout_ms == EventHandle::kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return cv.wait_until(lock, deadline, ready);
}

}  // namespace

EventHandle::EventHandle(bool auto_reset)
    : auto_reset_(auto_reset), state_(std::make_unique<State>()) {}

EventHandle::~EventHandle() { Close(); }

EventResult EventHandle::Set() {
  if (!state_) return EventResult::NoHandle;
  State& state = *state_;
  std::lock_guard<std::mutex> lock(state.mu);
  if (!auto_reset_) {
    state.signalled = true;
    ++state.sets;
    state.cv.notify_all();
  } else if (state.waiters > state.releases) {
    ++state.releases;
    state.cv.notify_one();
  } else {
    state.signalled = true;
  }
  return EventResult::Ok;
}

EventResult EventHandle::Reset() {
  if (!state_) return EventResult::NoHandle;
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->signalled = false;
  return EventResult::Ok;
}

EventResult EventHandle::Wait(uint32_t timeout_ms) {
  if (!state_) return EventResult::NoHandle;
  State& state = *state_;
  std::unique_lock<std::mutex> lock(state.mu);
  if (!auto_reset_) {
    const uint64_t sets_at_start = state.sets;
    const bool set = WaitFor(state.cv, lock, timeout_ms, [&state, sets_at_start] {
      return state.signalled || state.sets != sets_at_start;
    });
    return set ? EventResult::Ok : EventResult::Timeout;
  }
  if (state.signalled) {
    state.signalled = false;
    return EventResult::Ok;
  }
  ++state.waiters;
  const bool released =
      WaitFor(state.cv, lock, timeout_ms, [&state] { return state.releases > 0; });
  --state.waiters;
  if (!released) return EventResult::Timeout;
  --state.releases;
  return EventResult::Ok;
}

void EventHandle::Close() { state_.reset(); }
