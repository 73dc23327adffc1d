// Gives back to the system the memory a burst of connections left in the
// allocator: glibc keeps what its per-thread arenas freed (most of a burst's
// memory, in pieces too scattered for its own trimming at the top of a
// heap), so the process would stay at its peak size. Looked at every
// `interval` on the runtime: once the open connections have fallen by
// `burst` or more from their highest count since the last release, the
// allocator is trimmed (malloc_trim) on the blocking pool.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korva::handler {

inline constexpr uint64_t kReleaseBurst = 256;
inline constexpr std::chrono::seconds kReleaseInterval{5};

class MemoryRelease {
 public:
  explicit MemoryRelease(uint64_t burst = kReleaseBurst) : burst_(burst) {}

  // Takes the open count of one look; true when the memory is to be
  // released now.
  bool due(uint64_t open);

 private:
  const uint64_t burst_;
  uint64_t highest_ = 0;
};

// The watcher's timer, and its end: made, run and stopped on one strand.
struct ReleaseWatch {
  explicit ReleaseWatch(const boost::asio::any_io_executor& strand) : timer(strand) {}
  void stop() {
    stopped = true;
    timer.cancel();
  }
  boost::asio::steady_timer timer;
  bool stopped = false;
};

// Looks at `open` every `interval` until `watch` is stopped, and trims on
// `blocking` when due.
boost::asio::awaitable<void> release_memory_after_bursts(
    std::shared_ptr<ReleaseWatch> watch, std::shared_ptr<const std::atomic<uint64_t>> open,
    boost::asio::any_io_executor blocking,
    std::chrono::steady_clock::duration interval = kReleaseInterval);

}  // namespace korva::handler
