// Awaiting a call with a deadline. The call runs as a task of its own on a
// strand next to a timer; whichever ends first wakes the waiter. A call
// still running at the deadline is left to finish on its own, its result
// dropped, so `make` must keep alive whatever the call uses.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korva::screening {

// What a call gave by its deadline; for a call of no value, true.
template <typename T>
using DeadlineResult = std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>;

namespace deadline_detail {

template <typename T>
struct Race {
  using Value = typename DeadlineResult<T>::value_type;
  explicit Race(boost::asio::strand<boost::asio::any_io_executor> s) : strand(s), timer(s) {}
  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::steady_timer timer;
  std::optional<Value> result;
  bool settled = false;
};

// The call's task; it owns `make` for as long as the call runs.
template <typename T, typename Make>
boost::asio::awaitable<T> run_call(Make make) {
  co_return co_await make();
}

// Runs on the race's strand, as does everything touching the race.
template <typename T, typename Make>
boost::asio::awaitable<DeadlineResult<T>> run_race(std::shared_ptr<Race<T>> race, Make make,
                                                   std::chrono::milliseconds limit) {
  namespace asio = boost::asio;
  race->timer.expires_after(limit);
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(race->strand, run_call<T>(std::move(make)),
                   asio::bind_executor(race->strand, [race](std::exception_ptr failure) {
                     if (race->settled) return;
                     if (!failure) race->result = true;
                     race->timer.cancel();
                   }));
  } else {
    asio::co_spawn(race->strand, run_call<T>(std::move(make)),
                   asio::bind_executor(race->strand, [race](std::exception_ptr failure, T value) {
                     if (race->settled) return;
                     if (!failure) race->result = std::move(value);
                     race->timer.cancel();
                   }));
  }
  boost::system::error_code ignored;
  co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  race->settled = true;
  co_return std::move(race->result);
}

}  // namespace deadline_detail

// Runs `make()` (a function returning awaitable<T>) and waits for it at most
// `limit`. Nothing when the deadline passed first or the call threw.
template <typename T, typename Make>
boost::asio::awaitable<DeadlineResult<T>> call_with_deadline(Make make,
                                                             std::chrono::milliseconds limit) {
  namespace asio = boost::asio;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<deadline_detail::Race<T>>(asio::make_strand(executor));
  const auto strand = race->strand;
  co_return co_await asio::co_spawn(
      strand, deadline_detail::run_race<T>(std::move(race), std::move(make), limit),
      asio::use_awaitable);
}

}  // namespace korva::screening
