#include "agent_identity/driver_presence.h"

#include "proxy/log_utils.h"

namespace korva::agent_identity {

void DriverPresence::refused(const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ever_connected_) {
    if (waiting_logged_) return;
    waiting_logged_ = true;
    log_utils::info("[watchkin] vundo driver's process port not available (" + error +
                    "): AI agent interception waits for the driver and starts when it connects");
    return;
  }
  if (away_logged_ || !away_since_ || Clock::now() - *away_since_ < grace_) return;
  away_logged_ = true;
  log_utils::error("[watchkin] vundo driver went away (" + away_error_ +
                   "): AI agents' connects are not intercepted until it is back");
}

void DriverPresence::lost(const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  away_since_ = Clock::now();
  away_error_ = error;
  away_logged_ = false;
}

void DriverPresence::connected(const std::string& resent) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ever_connected_) {
    ever_connected_ = true;
    if (waiting_logged_) {
      log_utils::info("[watchkin] vundo driver connected: AI agent interception started");
    }
    return;
  }
  if (!away_since_) return;
  const auto away =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *away_since_);
  const std::string text = "[watchkin] vundo driver is back after " +
                           std::to_string(away.count()) + " ms: " + resent + " sent again";
  if (away_logged_) {
    log_utils::warn(text);
  } else {
    log_utils::info(text);
  }
  away_since_.reset();
  away_logged_ = false;
}

bool DriverPresence::ever_connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ever_connected_;
}

}  // namespace korva::agent_identity
