#include "handler/root_ca_retry.h"

#include <algorithm>

#include "platform/ThreadName.h"

namespace korva::handler {

RootCaRetry::RootCaRetry(std::function<void()> request, std::chrono::milliseconds first_wait)
    : request_(std::move(request)), first_wait_(first_wait), wait_(first_wait) {
  thread_ = std::thread([this] {
    SetCurrentThreadName("root-ca-retry");
    run();
  });
}

RootCaRetry::~RootCaRetry() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RootCaRetry::failed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due_ = true;
  }
  wake_.notify_all();
}

void RootCaRetry::succeeded() {
  std::lock_guard<std::mutex> lock(mutex_);
  due_ = false;
  wait_ = first_wait_;
}

void RootCaRetry::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || due_; });
    if (stopping_) return;
    const std::chrono::milliseconds wait = wait_;
    if (wake_.wait_for(lock, wait, [this] { return stopping_; })) return;
    due_ = false;
    wait_ = std::min(wait_ * 2, kLongestWait);
    lock.unlock();
    request_();
    lock.lock();
  }
}

}  // namespace korva::handler
