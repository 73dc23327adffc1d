#include "proxy/idle_connections.h"

#include <utility>

#include <boost/asio/post.hpp>

namespace korva {

IdleConnections::Waiting::Waiting(std::shared_ptr<IdleConnections> owner,
                                  boost::asio::ip::tcp::socket& socket)
    : owner_(std::move(owner)) {
  if (!owner_) return;
  state_ = std::make_shared<State>();
  state_->socket = &socket;
  state_->executor = socket.get_executor();
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  state_->at = owner_->oldest_first_.insert(owner_->oldest_first_.end(), state_);
  state_->listed = true;
}

IdleConnections::Waiting::~Waiting() {
  if (!state_) return;
  state_->waiting = false;
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  if (state_->listed) {
    owner_->oldest_first_.erase(state_->at);
    state_->listed = false;
  }
}

bool IdleConnections::Waiting::closed() const { return state_ && state_->closed; }

bool IdleConnections::close_oldest() {
  std::shared_ptr<State> oldest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (oldest_first_.empty()) return false;
    oldest = std::move(oldest_first_.front());
    oldest_first_.pop_front();
    oldest->listed = false;
  }
  boost::asio::post(oldest->executor, [oldest] {
    if (!oldest->waiting) return;
    oldest->closed = true;
    boost::system::error_code ignored;
    oldest->socket->shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ignored);
    oldest->socket->cancel(ignored);
  });
  return true;
}

size_t IdleConnections::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return oldest_first_.size();
}

}  // namespace korva
