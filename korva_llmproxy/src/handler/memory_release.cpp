#include "handler/memory_release.h"

#include <malloc.h>

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korva::handler {

bool MemoryRelease::due(uint64_t open) {
  highest_ = std::max(highest_, open);
  if (highest_ - open < burst_) return false;
  highest_ = open;
  return true;
}

boost::asio::awaitable<void> release_memory_after_bursts(
    std::shared_ptr<ReleaseWatch> watch, std::shared_ptr<const std::atomic<uint64_t>> open,
    boost::asio::any_io_executor blocking, std::chrono::steady_clock::duration interval) {
  MemoryRelease release;
  while (!watch->stopped) {
    watch->timer.expires_after(interval);
    boost::system::error_code error;
    co_await watch->timer.async_wait(
        boost::asio::redirect_error(boost::asio::use_awaitable, error));
    if (error || watch->stopped) co_return;
    if (release.due(open->load(std::memory_order_relaxed))) {
      boost::asio::post(blocking, [] { malloc_trim(0); });
    }
  }
}

}  // namespace korva::handler
