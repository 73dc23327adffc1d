// Up to a fixed number of threads, named `name`, that run posted jobs in
// the order posted, so several jobs may wait at once while the poster goes
// on. A thread starts when a job is posted while every running thread is
// busy, so an idle pool holds none. Destruction drops the jobs not yet
// started and joins the threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"

class WorkerPool {
 public:
  WorkerPool(size_t threads, std::string name) : max_threads_(threads), name_(std::move(name)) {}
  ~WorkerPool() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      jobs_.clear();
      threads.swap(threads_);
    }
    posted_.notify_all();
    for (std::thread& thread : threads) thread.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      jobs_.push_back(std::move(job));
      if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { Work(); });
      }
    }
    posted_.notify_one();
  }

 private:
  void Work() {
    SetCurrentThreadName(name_.c_str());
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        posted_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const size_t max_threads_;
  const std::string name_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
  // Threads waiting for a job; with mutex_ held.
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
