// Runs one coroutine to its end on a fresh single-threaded runtime, on the
// calling thread, and returns its result. `make` returns the coroutine; it
// lives until the coroutine ends, so a lambda may capture by reference.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

template <typename Make>
auto RunAsio(Make make) {
  using Result = typename decltype(make())::value_type;
  boost::asio::io_context io;
  std::optional<Result> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await make()); },
      boost::asio::detached);
  io.run();
  return std::move(*result);
}
