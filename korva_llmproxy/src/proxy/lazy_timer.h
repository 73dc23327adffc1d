// A time limit set and cleared over and over on one connection (once for
// each request it serves) without rescheduling the reactor's timer each
// time: a wait under way is kept when the new limit lies beyond it, and
// one that wakes before the limit then set waits on to it. Setting a limit
// mostly costs a clock read, no system call.
//
// Made, used and ended on one executor; what it runs runs there too.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korva {

class LazyTimer {
 public:
  explicit LazyTimer(const boost::asio::any_io_executor& executor);
  // Nothing set runs after.
  ~LazyTimer();
  LazyTimer(const LazyTimer&) = delete;
  LazyTimer& operator=(const LazyTimer&) = delete;

  // Runs `expire` once `limit` from now has passed, unless clear() or
  // another set() comes first.
  void set(std::chrono::steady_clock::duration limit, std::function<void()> expire);
  void clear();

 private:
  struct State {
    explicit State(const boost::asio::any_io_executor& executor) : timer(executor) {}
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::time_point limit;
    std::function<void()> expire;
    bool waiting = false;
  };
  static void wait(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace korva
