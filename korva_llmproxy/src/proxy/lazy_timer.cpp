#include "proxy/lazy_timer.h"

#include <utility>

namespace korva {

LazyTimer::LazyTimer(const boost::asio::any_io_executor& executor)
    : state_(std::make_shared<State>(executor)) {}

LazyTimer::~LazyTimer() {
  state_->expire = nullptr;
  state_->timer.cancel();
}

void LazyTimer::set(std::chrono::steady_clock::duration limit, std::function<void()> expire) {
  state_->limit = std::chrono::steady_clock::now() + limit;
  state_->expire = std::move(expire);
  if (state_->waiting && state_->timer.expiry() <= state_->limit) return;
  // Replacing the expiry ends the wait under way, whose handler then
  // leaves the state to the new one.
  state_->timer.expires_at(state_->limit);
  wait(state_);
}

void LazyTimer::clear() { state_->expire = nullptr; }

void LazyTimer::wait(const std::shared_ptr<State>& state) {
  state->waiting = true;
  state->timer.async_wait([state](const boost::system::error_code& error) {
    if (error) return;
    state->waiting = false;
    if (!state->expire) return;
    if (std::chrono::steady_clock::now() < state->limit) {
      state->timer.expires_at(state->limit);
      wait(state);
      return;
    }
    std::exchange(state->expire, nullptr)();
  });
}

}  // namespace korva
