// The bound on the proxy's client connections (policy proxy.max_connections).
//
// While `max` connections are open the listener is not accepted from: new
// clients wait in the kernel's accept queue and are taken as places free.
// No one account but root holds more than its share of the places (policy
// proxy.max_connections_uid_share, a percentage): a connection of an
// account over its share is closed as soon as it is accepted, so one
// user's idle connections never keep another user's agent out. The
// warning for those refusals is written at most once per interval, with
// the number refused since the last one, so a flood does not flood the log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace korva::handler {

class ConnectionLimit {
  struct Shared;

 public:
  // Held by a connection while it is served; its end frees the place.
  class Place {
   public:
    Place(std::shared_ptr<Shared> shared, std::optional<uid_t> uid)
        : shared_(std::move(shared)), uid_(uid) {}
    Place(Place&&) = default;
    Place& operator=(Place&&) = default;
    ~Place();

   private:
    std::shared_ptr<Shared> shared_;
    std::optional<uid_t> uid_;
  };

  // `max` zero: no bound. `uid_share_percent` of `max` (at least one place)
  // is what one account may hold; 100 or more: no share.
  ConnectionLimit(uint64_t max, uint64_t uid_share_percent,
                  std::chrono::steady_clock::duration warning_interval = std::chrono::seconds(10));

  // True while every place is taken: the accept loop then waits.
  bool full() const;
  // Asks for `wake` to be called (from the thread that frees it) once a
  // place is free. False, and nothing is armed, when one is free already.
  bool wake_when_free(std::function<void()> wake);
  // A place for a connection of the account `uid` (none: not known, e.g. a
  // peer of another machine), or none when that account holds its share or
  // every place is taken. Called from the accept loop alone.
  std::optional<Place> take(std::optional<uid_t> uid);
  // After a refusal: the warning to write now, or none while the last one
  // is more recent than the interval.
  std::optional<std::string> refusal_warning();

  uint64_t open() const;
  uint64_t max() const { return max_; }
  uint64_t uid_share() const { return uid_share_; }

 private:
  struct Shared {
    mutable std::mutex mutex;
    uint64_t open = 0;
    std::unordered_map<uid_t, uint64_t> by_uid;
    std::function<void()> wake;
  };

  const uint64_t max_;
  const uint64_t uid_share_;
  const std::chrono::steady_clock::duration interval_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  uint64_t refused_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_warning_;
};

}  // namespace korva::handler
