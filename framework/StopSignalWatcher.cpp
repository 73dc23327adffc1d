#include "framework/StopSignalWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "log/LogUtils.h"
#include "platform/ConsoleControl.h"
#include "platform/LastError.h"

namespace korva {

StopSignalWatcher::StopSignalWatcher(std::function<void()> on_stop)
    : on_stop_(std::move(on_stop)) {
  // What the signal pipe gives back when it goes.
  signal(SIGTERM, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  signals_ = SignalPipe::Open({SIGTERM, SIGINT});
  int wake[2];
  if (!signals_ || pipe2(wake, O_CLOEXEC) != 0) {
    KLOG_ERROR("Unable to watch the stop signals, err %lu",
               static_cast<unsigned long>(GetLastError()));
    signals_.reset();
    return;
  }
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  try {
    thread_ = std::thread(&StopSignalWatcher::Watch, this);
  } catch (const std::system_error&) {
    KLOG_ERROR("Unable to watch the stop signals: no thread");
    signals_.reset();
  }
}

StopSignalWatcher::~StopSignalWatcher() {
  if (thread_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] ssize_t written = write(wake_write_, &byte, 1);
    thread_.join();
  }
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

void StopSignalWatcher::Watch() {
  for (;;) {
    pollfd fds[2] = {{signals_->fd(), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    while (const int sig = signals_->Take()) {
      if (sig == SIGTERM) {
        KLOG_INFO("Stop requested by SIGTERM");
        // The handlers of console events hear the system's shutdown first.
        ConsoleControl::Raise(CTRL_SHUTDOWN_EVENT);
        on_stop_();
      } else {
        KLOG_INFO("SIGINT ignored: the master stops this process");
      }
    }
  }
}

}  // namespace korva
