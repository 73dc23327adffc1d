// The module's task runtime: one single-threaded context per logical
// processor for the proxy's connections, single-threaded contexts on half
// of the processors for the server side of client TLS handshakes, a shared
// io_context run by two threads for the rest (the control loop, the accept,
// the dashboard), and up to a thread per logical processor for the blocking
// work its tasks hand off. A connection or handshake context's thread starts
// when the context is first handed out, and a blocking thread when a job
// comes while every one has a job (handler/blocking_pool.h), so an idle
// proxy holds only the threads its first connections needed. Shutting it
// down cancels every task at its next suspension point (the pending
// operations and coroutine frames are destroyed) and joins every thread.
//
// A connection stays on one single-threaded context for its whole life,
// with its upstream connections and its HTTP/2 stream tasks: they never run
// at the same time, and a request's steps never wait for another thread to
// wake up.
//
// A handshake's signature is the costliest step a connection takes (about a
// millisecond of CPU); on the connection contexts a burst of new TLS
// clients would hold every other connection's next step behind it. On
// contexts of their own, handshakes queue behind each other only, and take
// at most half of the processors.
//
// The blocking work runs on one pool for the whole process, which each
// runtime runs while it lives: the process-wide flow store keeps its
// executor for saving, so it stays valid across a stop and a later start.
//
// Upstream names are looked up on a pool of a thread per logical processor
// that every context of the runtime shares (proxy/name_lookup.h).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "proxy/name_lookup.h"

namespace korva::handler {

class Runtime {
 public:
  // The running runtime, or the failure text.
  static std::variant<std::unique_ptr<Runtime>, std::string> create();

  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return *io_; }
  // The connection contexts in turn, one for each call.
  boost::asio::any_io_executor connection_executor();
  // The handshake contexts in turn, one for each call.
  boost::asio::any_io_executor handshake_executor();
  boost::asio::any_io_executor blocking();
  // Waits, without a time limit, until every thread has ended; then the
  // tasks still on the runtime are destroyed. Later calls do nothing.
  void shutdown();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  // An io_context whose queued and pending work can be destroyed before
  // its services are (see shutdown()).
  class Context : public boost::asio::io_context {
   public:
    using io_context::io_context;
    using boost::asio::execution_context::shutdown;
  };
  struct ThreadContext {
    // Starts the thread that runs `io`, named `name`, once.
    void run_once(const char* name);

    Context io{1};
    std::optional<WorkGuard> work{io.get_executor()};
    std::once_flag started;
    std::thread thread;
  };

  explicit Runtime(unsigned processors);

  std::unique_ptr<Context> io_;
  std::optional<WorkGuard> work_;
  std::vector<std::unique_ptr<ThreadContext>> connections_;
  std::atomic<size_t> next_connection_{0};
  std::vector<std::unique_ptr<ThreadContext>> handshakes_;
  std::atomic<size_t> next_handshake_{0};
  std::unique_ptr<NameLookup> lookup_;
  std::vector<std::thread> threads_;
};

}  // namespace korva::handler
