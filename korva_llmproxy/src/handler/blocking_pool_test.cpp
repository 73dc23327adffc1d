#include "handler/blocking_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "support/ThreadCount.h"

namespace korva::handler {
namespace {

namespace asio = boost::asio;

constexpr char kName[] = "test-blocking";

// Jobs that hold their thread until opened.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
    ++passed_;
    changed_.notify_all();
  }
  void wait_for_waiting(unsigned count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ == count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait_for_passed(unsigned count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return passed_ == count; });
  }
  unsigned waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned waiting_ = 0;
  unsigned passed_ = 0;
  bool open_ = false;
};

void run_one(const asio::any_io_executor& executor) {
  std::promise<void> ran;
  asio::post(executor, [&ran] { ran.set_value(); });
  ran.get_future().wait();
}

// A started pool holds no thread until work comes; then it starts one for
// each job that finds every thread busy, never more than its limit, and
// every job runs.
TEST(BlockingPoolTest, StartsAThreadForEachBusyJobUpToItsLimit) {
  constexpr unsigned kLimit = 3;
  constexpr unsigned kJobs = 4 * kLimit;
  BlockingPool pool(kName);
  pool.start(kLimit);
  EXPECT_EQ(ThreadsNamed(kName), 0u);

  run_one(pool.executor());
  EXPECT_EQ(ThreadsNamed(kName), 1u);

  Gate gate;
  for (unsigned i = 0; i < kJobs; ++i) asio::post(pool.executor(), [&gate] { gate.pass(); });
  gate.wait_for_waiting(kLimit);
  EXPECT_EQ(ThreadsNamed(kName), kLimit);
  EXPECT_EQ(gate.waiting(), kLimit);
  gate.open();
  gate.wait_for_passed(kJobs);
  EXPECT_EQ(ThreadsNamed(kName), kLimit);

  pool.stop();
  EXPECT_EQ(ThreadsNamed(kName), 0u);
}

// The executor outlives a stop: what it is given while stopped runs at the
// next start. A coroutine spawned on it hands its result back.
TEST(BlockingPoolTest, WorkGivenWhileStoppedRunsAtTheNextStart) {
  BlockingPool pool(kName);
  const asio::any_io_executor executor = pool.executor();
  std::promise<void> ran;
  asio::post(executor, [&ran] { ran.set_value(); });
  EXPECT_EQ(ThreadsNamed(kName), 0u);
  pool.start(2);
  ran.get_future().wait();
  EXPECT_EQ(ThreadsNamed(kName), 1u);

  std::future<int> answer = asio::co_spawn(
      executor, []() -> asio::awaitable<int> { co_return 42; }, asio::use_future);
  EXPECT_EQ(answer.get(), 42);

  pool.stop();
  bool queued_ran = false;
  asio::post(executor, [&queued_ran] { queued_ran = true; });
  pool.start(2);
  pool.stop();
  EXPECT_TRUE(queued_ran);
  EXPECT_EQ(ThreadsNamed(kName), 0u);
}

}  // namespace
}  // namespace korva::handler
