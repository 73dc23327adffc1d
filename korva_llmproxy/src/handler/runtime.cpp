#include "handler/runtime.h"

#include <exception>

#include "handler/blocking_pool.h"
#include "handler/descriptor_table.h"
#include "platform/ThreadName.h"

namespace korva::handler {
namespace {

// The shared context's work is light: the control loop, the accept and the
// dashboard's few connections.
constexpr unsigned kSharedThreads = 2;

BlockingPool& blocking_pool() {
  static BlockingPool pool("proxy-blocking");
  return pool;
}

unsigned logical_processors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

}  // namespace

std::variant<std::unique_ptr<Runtime>, std::string> Runtime::create() {
  try {
    return std::unique_ptr<Runtime>(new Runtime(logical_processors()));
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
}

Runtime::Runtime(unsigned processors)
    : io_(std::make_unique<Context>(static_cast<int>(kSharedThreads))) {
  raise_descriptor_limit();
  reserve_descriptor_table();
  work_.emplace(io_->get_executor());
  for (unsigned i = 0; i < processors; ++i) {
    connections_.push_back(std::make_unique<ThreadContext>());
  }
  for (unsigned i = 0; i < (processors + 1) / 2; ++i) {
    handshakes_.push_back(std::make_unique<ThreadContext>());
  }
  lookup_ = std::make_unique<NameLookup>(processors);
  NameLookup::install(*io_, *lookup_);
  for (const auto* contexts : {&connections_, &handshakes_}) {
    for (const std::unique_ptr<ThreadContext>& context : *contexts) {
      NameLookup::install(context->io, *lookup_);
    }
  }
  try {
    blocking_pool().start(processors);
    for (unsigned i = 0; i < kSharedThreads; ++i) {
      threads_.emplace_back([this] {
        SetCurrentThreadName("proxy-shared");
        io_->run();
      });
    }
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::ThreadContext::run_once(const char* name) {
  std::call_once(started, [this, name] {
    thread = std::thread([this, name] {
      SetCurrentThreadName(name);
      io.run();
    });
  });
}

boost::asio::any_io_executor Runtime::connection_executor() {
  const size_t next = next_connection_.fetch_add(1, std::memory_order_relaxed);
  ThreadContext& context = *connections_[next % connections_.size()];
  context.run_once("proxy-conn");
  return context.io.get_executor();
}

boost::asio::any_io_executor Runtime::handshake_executor() {
  const size_t next = next_handshake_.fetch_add(1, std::memory_order_relaxed);
  ThreadContext& context = *handshakes_[next % handshakes_.size()];
  context.run_once("proxy-handshake");
  return context.io.get_executor();
}

boost::asio::any_io_executor Runtime::blocking() { return blocking_pool().executor(); }

void Runtime::shutdown() {
  if (!io_) return;
  work_.reset();
  io_->stop();
  for (const auto* contexts : {&connections_, &handshakes_}) {
    for (const std::unique_ptr<ThreadContext>& context : *contexts) {
      context->work.reset();
      context->io.stop();
    }
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  for (const auto* contexts : {&connections_, &handshakes_}) {
    for (const std::unique_ptr<ThreadContext>& context : *contexts) {
      // A context handed out now starts no thread: its work stays queued
      // and goes with the context below.
      std::call_once(context->started, [] {});
      if (context->thread.joinable()) context->thread.join();
    }
  }
  // The blocking threads end their jobs; the work still queued runs now,
  // so none is left to run on a later runtime's threads; what it hands back
  // to the tasks lands in the stopped io_context.
  blocking_pool().stop();
  // A name lookup holds the tasks waiting for its answer, whose sockets are
  // on the contexts: they go while the contexts' services are there.
  lookup_.reset();
  // Destroys what is still queued or pending, the tasks' frames among them,
  // which closes their sockets: every context's work, before any context's
  // services go. A frame may hold objects of another context: a pending
  // accept on the shared context holds its new socket on a connection
  // context; a connection whose handshake is under way is held on a
  // handshake context, with its TLS stream's timers on its own; one whose
  // handshake has just ended is queued on its own context with its socket
  // still on the handshake context. The shared context goes first: what its
  // frames release (the flow store's lock) may hand over to a connection's
  // task, which lands in that stopped context.
  io_->shutdown();
  for (const auto* contexts : {&handshakes_, &connections_}) {
    for (const std::unique_ptr<ThreadContext>& context : *contexts) context->io.shutdown();
  }
  io_.reset();
  handshakes_.clear();
  connections_.clear();
}

}  // namespace korva::handler
