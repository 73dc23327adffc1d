#include "dashboard/stop_signal.h"

#include <utility>

namespace korva::dashboard {

void StopSignal::send() {
  std::function<void()> action;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (sent_) return;
    sent_ = true;
    action = std::move(action_);
  }
  if (action) action();
}

void StopSignal::on_send(std::function<void()> action) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!sent_) {
      action_ = std::move(action);
      return;
    }
  }
  if (action) action();
}

}  // namespace korva::dashboard
