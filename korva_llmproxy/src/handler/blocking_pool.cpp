#include "handler/blocking_pool.h"

#include <algorithm>
#include <system_error>

#include "platform/ThreadName.h"

namespace korva::handler {

BlockingPool::BlockingPool(const char* thread_name) : thread_name_(thread_name) {}

// What is still queued is destroyed unrun with io_: at exit, a job must not
// run after what it uses has gone.
BlockingPool::~BlockingPool() { end_threads(); }

void BlockingPool::start(unsigned max_threads) {
  std::lock_guard lock(mutex_);
  io_.restart();
  work_.emplace(io_.get_executor());
  running_ = true;
  max_threads_ = std::max(max_threads, 1u);
  // The work queued while stopped.
  add_threads();
}

void BlockingPool::job_added() {
  const size_t jobs = jobs_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (jobs <= started_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  add_threads();
}

void BlockingPool::add_threads() {
  while (running_ && threads_.size() < max_threads_ &&
         threads_.size() < jobs_.load(std::memory_order_acquire)) {
    try {
      threads_.emplace_back([this] {
        SetCurrentThreadName(thread_name_);
        io_.run();
      });
    } catch (const std::system_error&) {
      // The job waits for a thread there is, or for the next job to try again.
      return;
    }
    started_.store(threads_.size(), std::memory_order_release);
  }
}

void BlockingPool::stop() {
  end_threads();
  // None is left to run on a later start's threads.
  io_.restart();
  io_.poll();
}

void BlockingPool::end_threads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    work_.reset();
    threads.swap(threads_);
    started_.store(0, std::memory_order_release);
  }
  io_.stop();
  // Without the lock: a job that comes meanwhile takes it.
  for (std::thread& thread : threads) thread.join();
}

boost::asio::any_io_executor BlockingPool::executor() {
  return Executor<boost::asio::io_context::executor_type>(this, io_.get_executor());
}

}  // namespace korva::handler
