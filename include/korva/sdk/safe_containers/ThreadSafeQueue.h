// A first-in, first-out queue that many threads may use at once. Each
// operation holds the queue's own mutex only while it runs.
#pragma once

#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>

#include "log/LogUtils.h"

template <typename T>
class ThreadSafeQueue {
 public:
  // Appends a copy at the back. When the copy cannot be made the item is
  // left out with an error line; nothing reaches the caller.
  void push(const T& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      items_.push_back(item);
    } catch (const std::bad_alloc& e) {
      KLOG_ERROR("Failed to alloc memory: %s", e.what());
    } catch (const std::exception& e) {
      KLOG_ERROR("Parse exception: %s", e.what());
    }
  }

  // The front item, taken off the queue; nothing when the queue is empty.
  std::optional<T> try_pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
};
