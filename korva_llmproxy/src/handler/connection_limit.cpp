#include "handler/connection_limit.h"

namespace korva::handler {

ConnectionLimit::ConnectionLimit(uint64_t max, std::chrono::steady_clock::duration warning_interval)
    : max_(max), interval_(warning_interval) {}

std::optional<ConnectionLimit::Place> ConnectionLimit::take() {
  if (max_ != 0 && open_->load(std::memory_order_relaxed) >= max_) {
    ++refused_;
    return std::nullopt;
  }
  open_->fetch_add(1, std::memory_order_relaxed);
  return Place(open_);
}

std::optional<std::string> ConnectionLimit::refusal_warning() {
  const auto now = std::chrono::steady_clock::now();
  if (refused_ == 0 || (last_warning_ && now - *last_warning_ < interval_)) return std::nullopt;
  last_warning_ = now;
  const std::string text = "Connection limit of " + std::to_string(max_) + " reached: " +
                           std::to_string(refused_) + " connection(s) refused";
  refused_ = 0;
  return text;
}

}  // namespace korva::handler
