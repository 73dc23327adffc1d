// A first-in first-out queue from any number of producer threads to a
// consumer thread.
//
// Push never waits: at the maximum of 10000 waiting items it drops the
// oldest, so a stalled consumer costs bounded memory at the price of the
// oldest items. Stop is final: every later Pop answers a default item at
// once, and items still waiting are never handed out. The owner stops the
// queue and joins its consumer before destroying it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "log/LogUtils.h"

template <typename T>
class BlockingQueue {
 public:
  BlockingQueue() = default;
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Appends a copy of `item`, dropping the oldest items at the maximum (one
  // error line per push), and wakes every waiter. Also after Stop.
  void Push(const T& item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (static_cast<int64_t>(m_data.size()) >= m_maxSize) {
      KLOG_ERROR("m_data size: %d,max size: %d", static_cast<int>(m_data.size()), m_maxSize);
    }
    while (static_cast<int64_t>(m_data.size()) >= m_maxSize) m_data.pop_front();
    try {
      m_data.push_back(item);
    } catch (const std::bad_alloc& e) {
      KLOG_ERROR("Failed to alloc memory: %s", e.what());
    } catch (const std::exception& e) {
      KLOG_ERROR("Parse exception: %s", e.what());
    }
    m_condition.notify_all();
  }

  // Waits for an item or for Stop. The oldest item; a default item once
  // stopped.
  T Pop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_stopped || !m_data.empty(); });
    if (m_stopped) return T();
    T item = std::move(m_data.front());
    m_data.pop_front();
    return item;
  }

  // Releases every waiting and later Pop for good.
  void Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_condition.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::deque<T> m_data;
  bool m_stopped = false;
  const int32_t m_maxSize = 10000;
};
