// Runs coroutines from a test.
//
// RunAsio runs one coroutine to its end on a single-threaded runtime, on the
// calling thread, and returns its result. `make` returns the coroutine; it
// lives until the coroutine ends, so a lambda may capture by reference.
// A result that holds I/O objects (an acceptor, a socket) needs the runtime
// to outlive it: pass one the caller keeps; otherwise a fresh one is used.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <optional>
#include <thread>

template <typename Make>
auto RunAsio(boost::asio::io_context& io, Make make) {
  using Result = typename decltype(make())::value_type;
  std::optional<Result> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await make()); },
      boost::asio::detached);
  io.restart();
  io.run();
  return std::move(*result);
}

template <typename Make>
auto RunAsio(Make make) {
  boost::asio::io_context io;
  return RunAsio(io, std::move(make));
}

// A runtime on a thread of its own, for coroutines that never end (the
// notification subscription): Run waits for one coroutine's result while
// others go on. The destructor stops the runtime and destroys what is left.
class AsioRuntime {
 public:
  AsioRuntime() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~AsioRuntime() {
    io_.stop();
    thread_.join();
  }
  AsioRuntime(const AsioRuntime&) = delete;
  AsioRuntime& operator=(const AsioRuntime&) = delete;

  template <typename Make>
  auto Run(Make make) {
    using Result = typename decltype(make())::value_type;
    std::promise<Result> promise;
    boost::asio::co_spawn(
        io_,
        [&]() -> boost::asio::awaitable<void> { promise.set_value(co_await make()); },
        boost::asio::detached);
    return promise.get_future().get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};
