#include "proxy/flow_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

namespace korva {
namespace {

namespace asio = boost::asio;

std::string error_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string temporary_name(const std::string& path) {
  std::random_device random;
  return path + ".tmp-" + std::to_string(random()) + std::to_string(random());
}

}  // namespace

std::string saved_flows_text(const std::vector<Flow>& flows) {
  nlohmann::json document = nlohmann::json::object();
  nlohmann::json& list = document["flows"] = nlohmann::json::array();
  for (const Flow& flow : flows) list.push_back(nlohmann::json(flow));
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_file_replacing(const std::string& path, const std::string& text) {
  const std::string temporary = temporary_name(path);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error_text("cannot create", path);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string error = error_text("cannot write", path);
      close(fd);
      unlink(temporary.c_str());
      return error;
    }
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    const std::string error = error_text("cannot write", path);
    unlink(temporary.c_str());
    return error;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string error = error_text("cannot replace", path);
    unlink(temporary.c_str());
    return error;
  }
  return {};
}

FlowStore::FlowStore(size_t max_flows, size_t max_body_size, asio::any_io_executor blocking)
    : max_flows_(max_flows),
      max_body_size_(max_body_size),
      blocking_(std::move(blocking)) {}

asio::awaitable<void> FlowStore::add_flow(Flow flow) {
  {
    std::lock_guard lock(mutex_);
    if (saving_ == 0) {
      insert(flow);
      co_return;
    }
  }
  const AsyncRwLock::Guard guard = co_await lock_.lock();
  std::lock_guard lock(mutex_);
  insert(flow);
}

void FlowStore::insert(Flow& flow) {
  if (const auto existing = by_id_.find(flow.flow_id); existing != by_id_.end()) {
    std::swap(*existing->second, flow);
    return;
  }
  if (flows_.size() >= max_flows_ && !flows_.empty()) {
    // The oldest record's node becomes the newest one's.
    by_id_.erase(flows_.front().flow_id);
    flows_.splice(flows_.end(), flows_, flows_.begin());
    std::swap(flows_.back(), flow);
  } else {
    flows_.push_back(std::move(flow));
    flow = Flow();
  }
  by_id_.emplace(flows_.back().flow_id, std::prev(flows_.end()));
}

asio::awaitable<std::vector<Flow>> FlowStore::get_flows() {
  const AsyncRwLock::Guard guard = co_await lock_.lock_shared();
  std::lock_guard lock(mutex_);
  co_return std::vector<Flow>(flows_.begin(), flows_.end());
}

asio::awaitable<void> FlowStore::clear() {
  const AsyncRwLock::Guard guard = co_await lock_.lock();
  std::lock_guard lock(mutex_);
  flows_.clear();
  by_id_.clear();
}

asio::awaitable<std::variant<size_t, SaveError>> FlowStore::save_to_file(std::string path) {
  const AsyncRwLock::Guard guard = co_await lock_.lock_shared();
  std::vector<Flow> flows;
  {
    std::lock_guard lock(mutex_);
    ++saving_;
    flows.assign(flows_.begin(), flows_.end());
  }
  // The save is over however the wait ends (a runtime shut down destroys
  // the frame).
  const std::unique_ptr<FlowStore, void (*)(FlowStore*)> saved(this, [](FlowStore* store) {
    std::lock_guard lock(store->mutex_);
    --store->saving_;
  });
  const std::string error = co_await asio::co_spawn(
      blocking_,
      [&]() -> asio::awaitable<std::string> {
        co_return write_file_replacing(path, saved_flows_text(flows));
      },
      asio::use_awaitable);
  if (!error.empty()) co_return SaveError{error};
  co_return flows.size();
}

namespace flow_store {
namespace {

std::once_flag g_once;
std::shared_ptr<FlowSink> g_store;
std::atomic<bool> g_ready{false};

}  // namespace

void init(size_t max_flows, size_t max_body_size, asio::any_io_executor blocking) {
  std::call_once(g_once, [&] {
    g_store = std::make_shared<FlowStore>(max_flows, max_body_size, std::move(blocking));
    g_ready.store(true, std::memory_order_release);
  });
}

std::shared_ptr<FlowSink> get() {
  return g_ready.load(std::memory_order_acquire) ? g_store : nullptr;
}

}  // namespace flow_store
}  // namespace korva
