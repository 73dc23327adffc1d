#include "proxy/h2_session_pool.h"

#include <utility>

namespace korva {

H2SessionPool::H2SessionPool(std::chrono::seconds idle) : idle_(idle) {}

H2SessionPool::~H2SessionPool() {
  for (const auto& [key, sessions] : sessions_) {
    for (const std::shared_ptr<H2UpstreamSession>& session : sessions) session->close();
  }
}

std::shared_ptr<H2UpstreamSession> H2SessionPool::acquire(
    const std::string& key, const boost::asio::any_io_executor& requester,
    const H2UpstreamSession::Connect& connect) {
  std::lock_guard lock(mutex_);
  if (http1_.count(key) > 0) return nullptr;
  std::vector<std::shared_ptr<H2UpstreamSession>>& sessions = sessions_[key];
  for (const std::shared_ptr<H2UpstreamSession>& session : sessions) {
    if (session->executor() == requester && session->try_reserve()) return session;
  }
  // Ended sessions go when a new one comes.
  for (auto entry = sessions_.begin(); entry != sessions_.end();) {
    std::erase_if(entry->second, [](const auto& session) { return !session->usable(); });
    entry = entry->second.empty() && entry->first != key ? sessions_.erase(entry) : std::next(entry);
  }
  auto session = std::make_shared<H2UpstreamSession>(requester, idle_);
  session->try_reserve();
  sessions.push_back(session);
  session->start(connect);
  return session;
}

void H2SessionPool::mark_http1(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (http1_.size() >= kHttp1Limit) http1_.clear();
  http1_.insert(key);
}

size_t H2SessionPool::connections() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& [key, sessions] : sessions_) {
    for (const std::shared_ptr<H2UpstreamSession>& session : sessions) {
      count += session->usable() ? 1 : 0;
    }
  }
  return count;
}

}  // namespace korva
