// A reader-writer lock for coroutines on Boost.Asio: waiting suspends the
// coroutine and never blocks a thread. The lock's state lives on a strand;
// a waiter is resumed on its own executor. Waiters are served in arrival
// order (a waiting writer holds back the readers behind it).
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

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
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
      if (state_) release(std::move(state_), exclusive_);
    }

   private:
    std::shared_ptr<State> state_;
    bool exclusive_;
  };

  explicit AsyncRwLock(const boost::asio::any_io_executor& executor)
      : state_(std::make_shared<State>(executor)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<Guard> lock_shared();
  boost::asio::awaitable<Guard> lock();

 private:
  struct Waiter {
    bool exclusive;
    std::function<void()> resume;
  };

  struct State {
    explicit State(const boost::asio::any_io_executor& executor)
        : strand(boost::asio::make_strand(executor)) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    std::deque<Waiter> waiters;
    size_t readers = 0;
    bool writer = false;
  };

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
          boost::asio::post(state->strand, [state, exclusive, resume = std::move(resume)] {
            state->waiters.push_back({exclusive, resume});
            grant(*state);
          });
        },
        token);
  }

  static void release(std::shared_ptr<State> state, bool exclusive) {
    boost::asio::post(state->strand, [state, exclusive] {
      if (exclusive) {
        state->writer = false;
      } else {
        --state->readers;
      }
      grant(*state);
    });
  }

  // On the strand: lets in whom the queue's front allows.
  static void grant(State& state) {
    while (!state.waiters.empty() && !state.writer) {
      Waiter& next = state.waiters.front();
      if (next.exclusive && state.readers > 0) return;
      if (next.exclusive) {
        state.writer = true;
      } else {
        ++state.readers;
      }
      std::function<void()> resume = std::move(next.resume);
      state.waiters.pop_front();
      resume();
    }
  }

  std::shared_ptr<State> state_;
};

inline boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock_shared() {
  co_await acquire(false, boost::asio::use_awaitable);
  co_return Guard(state_, false);
}

inline boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock() {
  co_await acquire(true, boost::asio::use_awaitable);
  co_return Guard(state_, true);
}

}  // namespace korva
