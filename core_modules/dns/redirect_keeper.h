// Keeps the redirect device's rule in place while vundoDrv comes and goes:
// a thread checks the device's connection every interval; when the device
// closed it (the driver ended or restarted), or it was never there, the
// rule is sent again as soon as a device serves the path. The log gets one
// error line once the device has been away for the grace (an orderly
// shutdown that ends the driver just before the module stays quiet) and
// one line when it is back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korva::dns {

class RedirectKeeper {
 public:
  // `enable` (re)opens the device and sends the rule, under `turn`, the
  // lock every other user of the device connection takes.
  RedirectKeeper(std::mutex* turn, std::function<void()> enable,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(250),
                 std::chrono::milliseconds grace = std::chrono::seconds(1));
  // Stops and waits for the thread.
  ~RedirectKeeper();
  RedirectKeeper(const RedirectKeeper&) = delete;
  RedirectKeeper& operator=(const RedirectKeeper&) = delete;

 private:
  void Run();
  // One check, under the turn lock.
  void Check();

  std::mutex* const turn_;
  const std::function<void()> enable_;
  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds grace_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;

  bool away_ = false;
  bool away_logged_ = false;
  std::chrono::steady_clock::time_point away_since_;
  std::thread thread_;
};

}  // namespace korva::dns
