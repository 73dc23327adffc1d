// Name lookups (getaddrinfo) for upstream connections, on threads of their
// own that every connection thread shares. Asio's resolver keeps one thread
// per io_context and looks names up one after another on it: a name whose
// lookup hangs (a DNS server that does not answer) held every later lookup
// of that connection thread behind it, whoever's connection it was, and
// each such thread was first started in the middle of a burst. Here a slow
// lookup holds one thread of the pool while the others go on. Tasks asking
// for a name and port whose lookup is under way wait for its answer: a
// burst of connections to one server looks it up once or a few times, not
// once for each.
//
// Tasks find their lookup through `of`, by their executor's context: the
// lookup installed there (the runtime installs one in each of its
// contexts), else one of the context's own with a single thread, which the
// context's shutdown ends.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "proxy/io_result.h"

namespace korva {

class NameLookup {
 public:
  using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
  // The blocking lookup the threads run; empty: the system's.
  using Resolve = std::function<IoResult<Endpoints>(const std::string& host, uint16_t port)>;

  // At most `threads` threads, each started when more lookups are under
  // way at once than threads run.
  explicit NameLookup(unsigned threads, Resolve resolve = {});
  // Waits for the lookups under way; those not yet begun are destroyed with
  // the tasks that wait for them.
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // The addresses of `host` with `port`, looked up on a thread of the
  // pool (or the answer of the lookup of both under way); the caller
  // resumes on its own executor.
  boost::asio::awaitable<IoResult<Endpoints>> resolve(std::string host, uint16_t port);

  // Makes `lookup` the one tasks on `context` use; it must outlive their
  // work on it.
  static void install(boost::asio::execution_context& context, NameLookup& lookup);
  static NameLookup& of(boost::asio::execution_context& context);

 private:
  class Service;
  // A task waiting for a lookup's answer.
  class Waiter {
   public:
    virtual ~Waiter() = default;
    virtual void complete(const IoResult<Endpoints>& found) = 0;
  };
  template <typename Handler>
  class WaiterFor;
  using Key = std::pair<std::string, uint16_t>;

  // Adds `waiter` to the lookup of `key`, begun when there is none.
  void enqueue(std::unique_ptr<Waiter> waiter, Key key);
  IoResult<Endpoints> system_resolve(const std::string& host, uint16_t port);

  Resolve resolve_;
  const unsigned max_threads_;
  std::mutex mutex_;
  // The lookups under way, with who waits for each; with mutex_ held.
  std::map<Key, std::vector<std::unique_ptr<Waiter>>> pending_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  // Started as lookups come (enqueue), with mutex_ held.
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace korva
