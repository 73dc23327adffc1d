// A request its client gave up (an HTTP/2 stream reset, or the connection
// gone): whoever runs the request's upstream exchange registers how to
// stop it, which closes its connection; cancelling runs that at once, or at
// registration when the cancel came first. Used on the request's executor
// only.
#pragma once

#include <functional>
#include <utility>

namespace korva {

class Cancellation {
 public:
  bool cancelled() const { return cancelled_; }
  void cancel() {
    cancelled_ = true;
    if (stop_) std::exchange(stop_, nullptr)();
  }
  // Replaces what a cancel stops; runs it at once when already cancelled.
  void on_cancel(std::function<void()> stop) {
    if (cancelled_) {
      stop();
      return;
    }
    stop_ = std::move(stop);
  }
  // Once the exchange no longer holds its connection.
  void clear() { stop_ = nullptr; }

 private:
  bool cancelled_ = false;
  std::function<void()> stop_;
};

}  // namespace korva
