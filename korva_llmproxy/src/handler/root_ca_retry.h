// Asks for the root CA again after a failed answer (a full disk at first
// start, a store that could not be written), waiting 1 s, then twice as
// long after each further failure, up to a minute; a good answer resets
// the wait. The request runs on the retry's own thread, which the
// destructor stops and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korva::handler {

class RootCaRetry {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLongestWait{60000};

  explicit RootCaRetry(std::function<void()> request,
                       std::chrono::milliseconds first_wait = kFirstWait);
  ~RootCaRetry();
  RootCaRetry(const RootCaRetry&) = delete;
  RootCaRetry& operator=(const RootCaRetry&) = delete;

  // The answer was a failure: the request runs again after the wait.
  void failed();
  void succeeded();

 private:
  void run();

  const std::function<void()> request_;
  const std::chrono::milliseconds first_wait_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool due_ = false;
  std::chrono::milliseconds wait_;
  std::thread thread_;
};

}  // namespace korva::handler
