#include "proxy/read_deadline.h"

#include <algorithm>

namespace korva {

ClientDeadlines ClientDeadlines::from_idle_timeout(uint64_t seconds) {
  // Far beyond any useful wait; keeps the duration from overflowing.
  constexpr uint64_t kLongest = uint64_t{1} << 32;
  ClientDeadlines deadlines;
  deadlines.idle = std::chrono::seconds(std::min(seconds, kLongest));
  return deadlines;
}

ReadDeadline::ReadDeadline(boost::asio::ip::tcp::socket& socket,
                           std::chrono::steady_clock::duration limit) {
  if (limit <= std::chrono::steady_clock::duration::zero()) return;
  state_ = std::make_shared<State>(State{&socket, boost::asio::steady_timer(socket.get_executor())});
  state_->timer.expires_after(limit);
  state_->timer.async_wait([state = state_](boost::system::error_code error) {
    if (error || !state->armed) return;
    state->expired = true;
    boost::system::error_code ignored;
    state->socket->shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ignored);
    state->socket->cancel(ignored);
  });
}

ReadDeadline::ReadDeadline(boost::asio::ip::tcp::socket& socket,
                           std::chrono::steady_clock::duration limit, LazyTimer& timer)
    : socket_(&socket) {
  if (limit <= std::chrono::steady_clock::duration::zero()) return;
  timer_ = &timer;
  // The timer runs nothing after this deadline ends: `this` outlives it.
  timer.set(limit, [this] { expire(); });
}

void ReadDeadline::expire() {
  expired_ = true;
  boost::system::error_code ignored;
  socket_->shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ignored);
  socket_->cancel(ignored);
}

ReadDeadline::~ReadDeadline() {
  if (timer_) timer_->clear();
  if (!state_) return;
  state_->armed = false;
  state_->timer.cancel();
}

}  // namespace korva
