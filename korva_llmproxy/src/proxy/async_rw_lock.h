// A reader-writer lock for coroutines on Boost.Asio: waiting suspends the
// coroutine and never blocks a thread. Taking a free lock and releasing one
// nobody waits for happen in place, on the caller's thread; a waiter is
// resumed on its own executor. Waiters are served in arrival order (a
// waiting writer holds back the readers behind it).
//
//   auto guard = co_await lock.lock_shared();   // or lock()
//   ... // released when the guard goes
//
// Guards and pending waits keep the state alive, so the lock object itself
// may go first.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korva {

class AsyncRwLock {
  struct State;

 public:
  class Guard {
   public:
    Guard(std::shared_ptr<State> state, bool exclusive)
        : state_(std::move(state)), exclusive_(exclusive) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (state_) release(*state_, exclusive_);
    }

   private:
    std::shared_ptr<State> state_;
    bool exclusive_;
  };

  AsyncRwLock() : state_(std::make_shared<State>()) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<Guard> lock_shared();
  boost::asio::awaitable<Guard> lock();

 private:
  struct Waiter {
    bool exclusive;
    std::function<void()> resume;
  };

  // The mutex is held only to change the counts and the queue, never
  // while a waiter runs.
  struct State {
    std::mutex mutex;
    std::deque<Waiter> waiters;
    size_t readers = 0;
    bool writer = false;
  };

  // Takes the lock when nobody holds it against `exclusive` and nobody
  // waits before; with the mutex held.
  static bool try_take(State& state, bool exclusive) {
    if (!state.waiters.empty() || state.writer || (exclusive && state.readers > 0)) return false;
    if (exclusive) {
      state.writer = true;
    } else {
      ++state.readers;
    }
    return true;
  }

  template <typename Token>
  auto acquire(bool exclusive, Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [state = state_, exclusive](auto handler) {
          // Shared, so that the waiter queue can hold it as a copyable call.
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [shared] {
            auto executor = boost::asio::get_associated_executor(*shared);
            boost::asio::post(executor, std::move(*shared));
          };
          std::vector<std::function<void()>> granted;
          {
            std::lock_guard lock(state->mutex);
            state->waiters.push_back({exclusive, std::move(resume)});
            granted = grant(*state);
          }
          for (std::function<void()>& next : granted) next();
        },
        token);
  }

  static void release(State& state, bool exclusive) {
    std::vector<std::function<void()>> granted;
    {
      std::lock_guard lock(state.mutex);
      if (exclusive) {
        state.writer = false;
      } else {
        --state.readers;
      }
      if (state.waiters.empty()) return;
      granted = grant(state);
    }
    for (std::function<void()>& next : granted) next();
  }

  // With the mutex held: lets in whom the queue's front allows, and
  // returns their resumptions, to be called once the mutex is released.
  static std::vector<std::function<void()>> grant(State& state) {
    std::vector<std::function<void()>> granted;
    while (!state.waiters.empty() && !state.writer) {
      Waiter& next = state.waiters.front();
      if (next.exclusive && state.readers > 0) break;
      if (next.exclusive) {
        state.writer = true;
      } else {
        ++state.readers;
      }
      granted.push_back(std::move(next.resume));
      state.waiters.pop_front();
    }
    return granted;
  }

  std::shared_ptr<State> state_;
};

inline boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock_shared() {
  {
    std::lock_guard lock(state_->mutex);
    if (try_take(*state_, false)) co_return Guard(state_, false);
  }
  co_await acquire(false, boost::asio::use_awaitable);
  co_return Guard(state_, false);
}

inline boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock() {
  {
    std::lock_guard lock(state_->mutex);
    if (try_take(*state_, true)) co_return Guard(state_, true);
  }
  co_await acquire(true, boost::asio::use_awaitable);
  co_return Guard(state_, true);
}

}  // namespace korva
