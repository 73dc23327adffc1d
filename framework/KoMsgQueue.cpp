#include "framework/KoMsgQueue.h"

#include <utility>

namespace korva {

void KoMsgQueue::Push(KoMsg msg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(msg));
  }
  cv_.notify_all();
}

void KoMsgQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool KoMsgQueue::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
  return !stopped_;
}

bool KoMsgQueue::TryPop(KoMsg& msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ || queue_.empty()) return false;
  msg = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

}  // namespace korva
