#include "handler/connection_limit.h"

#include <algorithm>

namespace korva::handler {

ConnectionLimit::Place::~Place() {
  if (!shared_) return;
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    --shared_->open;
    if (uid_) {
      auto held = shared_->by_uid.find(*uid_);
      if (held != shared_->by_uid.end() && --held->second == 0) shared_->by_uid.erase(held);
    }
    wake = std::move(shared_->wake);
    shared_->wake = nullptr;
  }
  if (wake) wake();
}

ConnectionLimit::ConnectionLimit(uint64_t max, uint64_t uid_share_percent,
                                 std::chrono::steady_clock::duration warning_interval)
    : max_(max),
      uid_share_(max == 0 || uid_share_percent >= 100
                     ? 0
                     : std::max<uint64_t>(1, max / 100 * uid_share_percent +
                                                 max % 100 * uid_share_percent / 100)),
      interval_(warning_interval) {}

bool ConnectionLimit::full() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return max_ != 0 && shared_->open >= max_;
}

bool ConnectionLimit::wake_when_free(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (max_ == 0 || shared_->open < max_) return false;
  shared_->wake = std::move(wake);
  return true;
}

std::optional<ConnectionLimit::Place> ConnectionLimit::take(std::optional<uid_t> uid) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (max_ != 0 && shared_->open >= max_) return std::nullopt;
  // Root's own processes are trusted, and not held to a share.
  if (uid && *uid == 0) uid.reset();
  if (uid && uid_share_ != 0) {
    uint64_t& held = shared_->by_uid[*uid];
    if (held >= uid_share_) {
      ++refused_;
      return std::nullopt;
    }
    ++held;
  }
  ++shared_->open;
  return Place(shared_, uid_share_ != 0 ? uid : std::nullopt);
}

std::optional<std::string> ConnectionLimit::refusal_warning() {
  const auto now = std::chrono::steady_clock::now();
  if (refused_ == 0 || (last_warning_ && now - *last_warning_ < interval_)) return std::nullopt;
  last_warning_ = now;
  const std::string text = "Connection share of " + std::to_string(uid_share_) + " of " +
                           std::to_string(max_) + " reached by one account: " +
                           std::to_string(refused_) + " connection(s) refused";
  refused_ = 0;
  return text;
}

uint64_t ConnectionLimit::open() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->open;
}

}  // namespace korva::handler
