// A list of texts that threads append to and a test waits on. Waits are
// bounded by a generous limit only so that a broken test ends; no test
// relies on how long anything takes.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class EventJournal {
 public:
  static constexpr std::chrono::seconds kWaitLimit{90};

  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }

  // True once `entry` has been added `times` times.
  bool WaitFor(const std::string& entry, size_t times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return CountLocked(entry) >= times; });
  }

  size_t Count(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(entry);
  }

  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

  // Every entry, one a row, for failure messages.
  std::string Dump() const {
    std::string out;
    for (const std::string& entry : Entries()) out += entry + "\n";
    return out;
  }

 private:
  size_t CountLocked(const std::string& entry) const {
    return static_cast<size_t>(std::count(entries_.begin(), entries_.end(), entry));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};
