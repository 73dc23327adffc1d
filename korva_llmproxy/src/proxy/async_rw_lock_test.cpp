#include "proxy/async_rw_lock.h"

#include <gtest/gtest.h>

#include <utility>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace korva {
namespace {

namespace asio = boost::asio;

// A free lock is taken in place and the holders' waiters are let in, in
// arrival order: a waiting writer holds back the reader behind it.
TEST(AsyncRwLockTest, WaitersAreLetInInArrivalOrder) {
  asio::io_context io;
  AsyncRwLock lock;
  std::vector<std::string> order;
  std::optional<AsyncRwLock::Guard> first;
  // Runs what is ready; the context stops when it runs out of work.
  auto settle = [&io] {
    io.restart();
    io.poll();
  };
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    first.emplace(co_await lock.lock_shared());
    order.push_back("reader 1");
  }, asio::detached);
  settle();
  ASSERT_EQ(order, std::vector<std::string>{"reader 1"});
  auto waiter = [&](bool exclusive, std::string name) -> asio::awaitable<void> {
    // (a co_await inside ?: is miscompiled by GCC 12)
    std::optional<AsyncRwLock::Guard> guard;
    if (exclusive) {
      guard.emplace(co_await lock.lock());
    } else {
      guard.emplace(co_await lock.lock_shared());
    }
    order.push_back(name);
  };
  asio::co_spawn(io, waiter(true, "writer"), asio::detached);
  asio::co_spawn(io, waiter(false, "reader 2"), asio::detached);
  settle();
  EXPECT_EQ(order, std::vector<std::string>{"reader 1"});
  first.reset();
  settle();
  EXPECT_EQ(order, (std::vector<std::string>{"reader 1", "writer", "reader 2"}));
}

// Writers on many threads never overlap and none is lost.
TEST(AsyncRwLockTest, WritersOnManyThreadsTakeTurns) {
  asio::thread_pool pool(4);
  AsyncRwLock lock;
  int inside = 0;
  int most_inside = 0;
  int done = 0;
  std::vector<std::future<void>> work;
  for (int task = 0; task < 16; ++task) {
    work.push_back(asio::co_spawn(pool, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        const AsyncRwLock::Guard guard = co_await lock.lock();
        most_inside = std::max(most_inside, ++inside);
        ++done;
        --inside;
      }
    }, asio::use_future));
  }
  for (std::future<void>& finished : work) {
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_EQ(done, 16 * 200);
  EXPECT_EQ(most_inside, 1);
}

}  // namespace
}  // namespace korva
