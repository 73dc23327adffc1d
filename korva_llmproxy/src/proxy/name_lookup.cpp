#include "proxy/name_lookup.h"

#include <algorithm>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/ThreadName.h"

namespace korva {

namespace asio = boost::asio;
using asio::ip::tcp;

// The lookup of one execution context: the installed one, or else its own,
// made at its first use.
class NameLookup::Service : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit Service(asio::execution_context& owner) : asio::execution_context::service(owner) {}

  void install(NameLookup& lookup) {
    std::lock_guard lock(mutex_);
    installed_ = &lookup;
  }

  NameLookup& lookup() {
    std::lock_guard lock(mutex_);
    if (installed_) return *installed_;
    if (!own_) own_ = std::make_unique<NameLookup>(1);
    return *own_;
  }

 private:
  // With the context's other services still there: what waits for the
  // own lookup is destroyed while the sockets it holds can still close.
  void shutdown() override {
    std::lock_guard lock(mutex_);
    own_.reset();
  }

  std::mutex mutex_;
  NameLookup* installed_ = nullptr;
  std::unique_ptr<NameLookup> own_;
};

NameLookup::NameLookup(unsigned threads, Resolve resolve)
    : resolve_(std::move(resolve)), max_threads_(std::max(threads, 1u)), work_(io_.get_executor()) {
  if (!resolve_) {
    resolve_ = [this](const std::string& host, uint16_t port) {
      return system_resolve(host, port);
    };
  }
}

NameLookup::~NameLookup() {
  work_.reset();
  io_.stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    threads.swap(threads_);
  }
  // Without the lock: a lookup that ends takes it.
  for (std::thread& thread : threads) thread.join();
}

// Resumes its task on the task's own executor with the answer.
template <typename Handler>
class NameLookup::WaiterFor final : public NameLookup::Waiter {
 public:
  explicit WaiterFor(Handler handler)
      : handler_(std::move(handler)), work_(asio::get_associated_executor(handler_)) {}

  void complete(const IoResult<Endpoints>& found) override {
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(handler_), found]() mutable {
      std::move(handler)(std::move(found));
    });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

asio::awaitable<IoResult<NameLookup::Endpoints>> NameLookup::resolve(std::string host,
                                                                    uint16_t port) {
  // Handed over as a named copy: passed as a temporary to a coroutine, GCC
  // 12 destroyed a lambda twice.
  auto wait = [this](auto handler, Key key) {
    enqueue(std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler)), std::move(key));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(IoResult<Endpoints>)>(
      wait, asio::use_awaitable, Key(std::move(host), port));
}

void NameLookup::enqueue(std::unique_ptr<Waiter> waiter, Key key) {
  std::lock_guard lock(mutex_);
  auto [lookup, first] = pending_.try_emplace(key);
  lookup->second.push_back(std::move(waiter));
  if (!first) return;
  // A thread for each lookup under way at once, up to the limit: an idle
  // proxy holds none, and one slow name never holds another back.
  if (threads_.size() < pending_.size() && threads_.size() < max_threads_ && !stopped_) {
    threads_.emplace_back([this] {
      SetCurrentThreadName("proxy-lookup");
      io_.run();
    });
  }
  asio::post(io_, [this, key = std::move(key)] {
    const IoResult<Endpoints> found = resolve_(key.first, key.second);
    std::vector<std::unique_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      auto done = pending_.find(key);
      waiters = std::move(done->second);
      pending_.erase(done);
    }
    for (const std::unique_ptr<Waiter>& waiter : waiters) waiter->complete(found);
  });
}

void NameLookup::install(asio::execution_context& context, NameLookup& lookup) {
  asio::use_service<Service>(context).install(lookup);
}

NameLookup& NameLookup::of(asio::execution_context& context) {
  return asio::use_service<Service>(context).lookup();
}

IoResult<NameLookup::Endpoints> NameLookup::system_resolve(const std::string& host,
                                                           uint16_t port) {
  // A resolver of its own for each lookup: one object is not safe to use
  // from several threads at once. Its synchronous lookup starts no thread.
  tcp::resolver resolver(io_);
  boost::system::error_code error;
  const tcp::resolver::results_type results = resolver.resolve(host, std::to_string(port), error);
  if (error) return IoError{error, "dns error for " + host + ": " + error.message()};
  Endpoints endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return endpoints;
}

}  // namespace korva
