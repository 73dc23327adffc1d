// Resumes a coroutine on its own executor from another thread (a gRPC
// callback) - but never into a runtime that is gone. Each wait is registered
// with a service of the coroutine's execution context; when that context
// shuts down, the waits still open are closed and their handlers destroyed
// there, as the context does with its own pending operations.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vex_client::clients {

// A wait that the registry can close.
class ClosableWait {
 public:
  virtual ~ClosableWait() = default;
  // Drops the waiting handler, which may destroy the coroutine that waits.
  virtual void Close() = 0;
};

template <typename Event>
class PendingWake : public ClosableWait {
 public:
  // Delivers `event` to the waiting coroutine, unless its runtime shut down.
  void Wake(Event event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resume_) std::exchange(resume_, nullptr)(std::move(event));
  }

  void Close() override {
    std::function<void(Event)> dropped;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(mutex_);
    dropped = std::exchange(resume_, nullptr);
  }

  template <typename Handler>
  void Arm(Handler handler) {
    // The executor counts as busy while the wait is open, so its runtime
    // does not run dry under it.
    auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
    auto shared = std::make_shared<Handler>(std::move(handler));
    resume_ = [executor, shared](Event event) {
      boost::asio::post(executor, [shared, event = std::move(event)]() mutable {
        (*shared)(std::move(event));
      });
    };
  }

 private:
  std::mutex mutex_;
  std::function<void(Event)> resume_;
};

// The per-context registry that closes open waits at shutdown.
class PendingWakeRegistry : public boost::asio::execution_context::service {
 public:
  using key_type = PendingWakeRegistry;
  static inline boost::asio::execution_context::id id;

  explicit PendingWakeRegistry(boost::asio::execution_context& context) : service(context) {}

  void Add(std::weak_ptr<ClosableWait> wait) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(waits_, [](const std::weak_ptr<ClosableWait>& w) { return w.expired(); });
    waits_.push_back(std::move(wait));
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<ClosableWait>> waits;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waits.swap(waits_);
    }
    for (auto& weak : waits) {
      if (auto wait = weak.lock()) wait->Close();
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<ClosableWait>> waits_;
};

// Makes a wait for `handler`, registered with the context of its executor.
template <typename Event, typename Handler>
std::shared_ptr<PendingWake<Event>> MakePendingWake(Handler handler) {
  auto& context = boost::asio::query(boost::asio::get_associated_executor(handler),
                                     boost::asio::execution::context);
  auto wake = std::make_shared<PendingWake<Event>>();
  wake->Arm(std::move(handler));
  boost::asio::use_service<PendingWakeRegistry>(context).Add(wake);
  return wake;
}

}  // namespace vex_client::clients
