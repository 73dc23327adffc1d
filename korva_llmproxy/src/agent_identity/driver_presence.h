// What the module's log says about vundoDrv coming and going, from the
// process port's link events: one line while it is missing and one when it
// is there again.
// - Never there yet: one info line that interception waits for the driver,
//   and one when it connects.
// - Gone after being there: one error line once it has been away for
//   `grace` (an orderly shutdown that stops the driver just before the
//   framework, or a restart quicker than that, is no error), and one line
//   when it is back, saying how long it was away and what was sent again.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace korva::agent_identity {

class DriverPresence {
 public:
  using Clock = std::chrono::steady_clock;
  explicit DriverPresence(std::chrono::milliseconds grace = std::chrono::seconds(1))
      : grace_(grace) {}

  void refused(const std::string& error);
  void lost(const std::string& error);
  // `resent` says what was sent again (empty on the first connect).
  void connected(const std::string& resent);
  bool ever_connected() const;

 private:
  const std::chrono::milliseconds grace_;
  mutable std::mutex mutex_;
  bool ever_connected_ = false;
  bool waiting_logged_ = false;
  bool away_logged_ = false;
  std::optional<Clock::time_point> away_since_;
  std::string away_error_;
};

}  // namespace korva::agent_identity
