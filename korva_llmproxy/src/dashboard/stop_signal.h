// A one-shot signal that ends a running dashboard server: its listener
// closes and `run` returns. Connections already accepted are served on.
#pragma once

#include <functional>
#include <mutex>

namespace korva::dashboard {

class StopSignal {
 public:
  // From any thread; later calls do nothing.
  void send();
  // `action` runs on send(), or at once when the signal was sent before;
  // an empty action forgets the one set before.
  void on_send(std::function<void()> action);

 private:
  std::mutex mutex_;
  bool sent_ = false;
  std::function<void()> action_;
};

}  // namespace korva::dashboard
