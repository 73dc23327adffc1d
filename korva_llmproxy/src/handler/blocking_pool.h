// A pool of threads for blocking work that starts its threads as the work
// comes: a job handed to its executor while every thread has one starts
// another, up to the limit, and a thread once started stays until stop().
// An idle pool holds no thread.
//
// The work queues on one io_context that outlives start() and stop(): an
// executor handed out keeps working across a stop and a later start, and
// what it is given while the pool is stopped runs at the next start.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace korva::handler {

class BlockingPool {
 public:
  // `thread_name` names its threads; it must outlive the pool.
  explicit BlockingPool(const char* thread_name);
  // Joins the threads; the work still queued is destroyed unrun.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the work on up to `max_threads` threads (at least one), starting
  // those the work already queued needs.
  void start(unsigned max_threads);
  // Lets each thread end its job and joins it, then runs the work still
  // queued on the calling thread. Work given later waits for start().
  void stop();

  boost::asio::any_io_executor executor();

 private:
  template <typename Inner>
  class Executor;
  template <typename Function>
  class Job;

  // Counts a job handed over; starts a thread when every one has a job.
  void job_added();
  void job_ended() { jobs_.fetch_sub(1, std::memory_order_acq_rel); }
  // With mutex_ held: a thread for each job without one, up to the limit.
  void add_threads();
  // Stops the context and joins the threads, which end their jobs first.
  void end_threads();

  const char* const thread_name_;
  // Jobs handed over and not yet ended (queued or running).
  std::atomic<size_t> jobs_{0};
  // threads_.size(), read without the lock.
  std::atomic<size_t> started_{0};
  std::mutex mutex_;
  // With mutex_ held.
  bool running_ = false;
  unsigned max_threads_ = 1;
  std::vector<std::thread> threads_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  // Last: the jobs it still holds end (job_ended) as it goes.
  boost::asio::io_context io_;
};

// A job on the pool's context, counted from when it is handed over until
// it has run or has been destroyed unrun.
template <typename Function>
class BlockingPool::Job {
 public:
  Job(BlockingPool* pool, Function function) : pool_(pool), function_(std::move(function)) {}
  Job(Job&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)), function_(std::move(other.function_)) {}
  Job& operator=(Job&&) = delete;
  ~Job() {
    if (pool_) pool_->job_ended();
  }

  void operator()() { function_(); }

 private:
  BlockingPool* pool_;
  Function function_;
};

// The pool context's executor, which counts each job it is handed.
template <typename Inner>
class BlockingPool::Executor {
 public:
  Executor(BlockingPool* pool, Inner inner) noexcept : pool_(pool), inner_(std::move(inner)) {}

  template <typename Property>
  auto query(const Property& property) const
      -> decltype(boost::asio::query(std::declval<const Inner&>(), property)) {
    return boost::asio::query(inner_, property);
  }

  template <typename Property>
  auto require(const Property& property) const
      -> Executor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(),
                                                             property))>> {
    return {pool_, boost::asio::require(inner_, property)};
  }

  template <typename Property>
  auto prefer(const Property& property) const
      -> Executor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(),
                                                            property))>> {
    return {pool_, boost::asio::prefer(inner_, property)};
  }

  template <typename Function>
  void execute(Function&& function) const {
    pool_->job_added();
    boost::asio::execution::execute(
        inner_, Job<std::decay_t<Function>>(pool_, std::forward<Function>(function)));
  }

  friend bool operator==(const Executor& a, const Executor& b) noexcept {
    return a.pool_ == b.pool_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

 private:
  BlockingPool* pool_;
  Inner inner_;
};

}  // namespace korva::handler
