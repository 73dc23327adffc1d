// The bound on the proxy's client connections (policy proxy.max_connections):
// a connection over it is closed as soon as it is accepted. Its warning is
// written at most once per interval, with the number refused since the last
// one, so a flood does not flood the log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korva::handler {

class ConnectionLimit {
 public:
  // Held by a connection while it is served; its end frees the place.
  class Place {
   public:
    explicit Place(std::shared_ptr<std::atomic<uint64_t>> open) : open_(std::move(open)) {}
    Place(Place&&) = default;
    Place& operator=(Place&&) = default;
    ~Place() {
      if (open_) open_->fetch_sub(1, std::memory_order_relaxed);
    }

   private:
    std::shared_ptr<std::atomic<uint64_t>> open_;
  };

  // Zero: no bound.
  explicit ConnectionLimit(uint64_t max, std::chrono::steady_clock::duration warning_interval =
                                             std::chrono::seconds(10));

  // A place for a new connection, or none when `max` are open. Called from
  // the accept loop alone; places are freed from any thread.
  std::optional<Place> take();
  // After a refusal: the warning to write now, or none while the last one
  // is more recent than the interval.
  std::optional<std::string> refusal_warning();

  uint64_t open() const { return open_->load(std::memory_order_relaxed); }

 private:
  const uint64_t max_;
  const std::chrono::steady_clock::duration interval_;
  std::shared_ptr<std::atomic<uint64_t>> open_ = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t refused_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_warning_;
};

}  // namespace korva::handler
