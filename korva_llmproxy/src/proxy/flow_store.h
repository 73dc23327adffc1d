// The process-wide store of recorded flows behind the dashboard: at most
// `max_flows` records in insertion order (a full store drops its oldest),
// read, cleared and saved to a file while request tasks keep adding.
//
// An AsyncRwLock orders the store's users: adding and clearing wait for
// exclusive access, listing and saving share it. A save writes its file on
// the blocking executor and keeps its shared access until the file is
// written, so flows added meanwhile wait and none is lost.
//
// The records themselves sit behind a mutex held for a few steps, never
// across a suspension. An add that finds no save running takes only the
// mutex: a burst of thousands of requests ending at once would otherwise
// queue on the asynchronous lock, which hands itself to each waiter in
// turn on the waiter's own, busy, thread.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "proxy/async_rw_lock.h"
#include "proxy/flow_sink.h"

namespace korva {

class FlowStore final : public FlowSink {
 public:
  // `blocking` runs the file writes of save_to_file.
  FlowStore(size_t max_flows, size_t max_body_size, boost::asio::any_io_executor blocking);

  boost::asio::awaitable<void> add_flow(Flow flow) override;
  size_t max_body_size() const override { return max_body_size_; }
  boost::asio::awaitable<std::vector<Flow>> get_flows() override;
  boost::asio::awaitable<void> clear() override;
  // The document {"flows": [...]} with every object's members sorted by
  // name, indented by two spaces, without a final newline. Written to a
  // temporary file (0600) in the same folder, synced and renamed over
  // `path`, so a reader sees the old file or the whole new one and a link
  // at `path` is replaced, never followed.
  boost::asio::awaitable<std::variant<size_t, SaveError>> save_to_file(std::string path) override;

 private:
  const size_t max_flows_;
  const size_t max_body_size_;
  boost::asio::any_io_executor blocking_;
  // With mutex_ held. Swaps `flow` into the store; `flow` is left with
  // the record it displaced (the one of the same id, or the oldest of a
  // full store) or empty, and is destroyed once mutex_ is released: a
  // burst of requests ending at once would otherwise wait on each other's
  // frees.
  void insert(Flow& flow);

  AsyncRwLock lock_;
  std::mutex mutex_;
  // Saves holding lock_; while there is one, adds wait for lock_.
  size_t saving_ = 0;
  std::list<Flow> flows_;
  std::unordered_map<std::string, std::list<Flow>::iterator> by_id_;
};

// The saved-flows document of `flows`.
std::string saved_flows_text(const std::vector<Flow>& flows);
// Writes `text` to `path` as save_to_file does; empty, or the error.
std::string write_file_replacing(const std::string& path, const std::string& text);

namespace flow_store {

// Creates the process-wide store; later calls leave the first in place.
void init(size_t max_flows, size_t max_body_size, boost::asio::any_io_executor blocking);
// The process-wide store, or null before init.
std::shared_ptr<FlowSink> get();

}  // namespace flow_store
}  // namespace korva
