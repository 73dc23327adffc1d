// The reference count of the objects the module hands to the host (the
// module object and its payloads).
//
// A count error is a bug on one side of the library boundary that would
// otherwise free an object twice or keep using a freed one: it aborts the
// process after one line on the standard error stream.
#pragma once

#include <atomic>
#include <cstdint>

namespace korva {

class RefCount {
 public:
  explicit RefCount(int32_t initial) : count_(initial) {}
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

  // Adds one and returns the new count; aborts when the count would pass
  // 2147483647.
  uint32_t add_ref();
  // Drops one; true when that made the count zero. Aborts at count zero.
  bool release();

  int32_t value() const { return count_.load(); }
  // Sets the count, so that tests can reach the ends of its range.
  void set_for_testing(int32_t value) { count_.store(value); }

 private:
  std::atomic<int32_t> count_;
};

// Writes the line that marks an object freed at its last Release.
void write_release_line();

}  // namespace korva
