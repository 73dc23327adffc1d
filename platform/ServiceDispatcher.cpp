#include "platform/ServiceDispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/ConsoleControl.h"
#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"

namespace {

constexpr std::chrono::milliseconds kSessionPollInterval(2000);

std::atomic<ServiceDispatcher*> g_dispatcher{nullptr};

bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool IsDeliverable(uint32_t control) {
  return control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_INTERROGATE ||
         (control >= SERVICE_USER_CONTROL_FIRST && control <= SERVICE_USER_CONTROL_LAST);
}

void Drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof(buf)) > 0) {
  }
}

}  // namespace

bool ServiceDispatcher::Run(const std::string& name, ServiceMain service_main) {
  const char* named = secure_getenv(kServiceNameVariable);
  if (named == nullptr || !SameName(named, name)) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return false;
  }
  if (g_dispatcher.load() != nullptr) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return false;
  }
  std::unique_ptr<ServiceDispatcher> dispatcher(new ServiceDispatcher());
  dispatcher->name_ = name;
  dispatcher->table_ = ServiceTable::Open();
  if (!dispatcher->table_) return false;
  const uint32_t attached = dispatcher->table_->Attach(name);
  if (attached != ERROR_SUCCESS) {
    SetLastError(attached);
    return false;
  }
  dispatcher->signals_ = SignalPipe::Open({SIGTERM, SIGINT});
  if (!dispatcher->signals_) return false;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  dispatcher->wake_read_ = wake[0];
  dispatcher->wake_write_ = wake[1];

  ServiceDispatcher* const self = dispatcher.get();
  g_dispatcher.store(self);
  std::thread main_thread;
  try {
    main_thread = std::thread([self, service_main = std::move(service_main)] {
      service_main();
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->main_done_ = true;
      self->Wake();
    });
  } catch (const std::system_error&) {
    g_dispatcher.store(nullptr);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  self->Serve();
  main_thread.join();
  g_dispatcher.store(nullptr);
  return true;
}

ServiceDispatcher* ServiceDispatcher::RegisterHandler(const std::string& name, Handler handler) {
  ServiceDispatcher* self = g_dispatcher.load();
  if (self == nullptr || !SameName(self->name_, name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // The run folder must be safely ours before the socket goes there.
  if (RuntimeFolders::EnsureRunDir().empty()) return nullptr;
  std::unique_ptr<ServiceControlChannel> channel =
      ServiceControlChannel::Listen(self->table_->ControlSocketPath(name));
  if (!channel) return nullptr;
  SessionChangeMonitor sessions{SessionProvider()};

  std::lock_guard<std::mutex> lock(self->mutex_);
  self->handler_ = std::move(handler);
  self->channel_ = std::move(channel);
  self->sessions_.emplace(std::move(sessions));
  self->registered_ = true;
  self->Wake();
  return self;
}

bool ServiceDispatcher::SetStatus(const ServiceStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t code = table_->SetStatus(name_, status);
  controls_accepted_ = status.controls_accepted;
  if (status.current_state == SERVICE_STOPPED) {
    stopped_ = true;
    Wake();
  }
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return false;
  }
  return true;
}

ServiceDispatcher::~ServiceDispatcher() {
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

void ServiceDispatcher::Wake() {
  const char byte = 0;
  [[maybe_unused]] ssize_t written = write(wake_write_, &byte, 1);
}

void ServiceDispatcher::Serve() {
  using Clock = std::chrono::steady_clock;
  bool shutdown_pending = false;
  Clock::time_point next_session_poll = Clock::now() + kSessionPollInterval;
  for (;;) {
    bool registered;
    bool stopped;
    ServiceControlChannel* channel;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (main_done_) break;
      if (stopped_) channel_.reset();
      registered = registered_;
      stopped = stopped_;
      channel = channel_.get();
    }
    const bool serving = registered && !stopped;

    pollfd fds[3] = {{wake_read_, POLLIN, 0}, {signals_->fd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (channel != nullptr) fds[2].fd = channel->fd();
    int timeout = -1;
    if (serving) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_session_poll -
                                                                        Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) continue;

    if (fds[0].revents != 0) Drain(wake_read_);
    if (fds[1].revents != 0) {
      while (const int sig = signals_->Take()) {
        // The handlers of console events hear the system's shutdown first.
        if (sig == SIGTERM) ConsoleControl::Raise(CTRL_SHUTDOWN_EVENT);
        shutdown_pending = true;
      }
    }
    if (!serving) continue;

    if (shutdown_pending) {
      shutdown_pending = false;
      handler_(SERVICE_CONTROL_SHUTDOWN, 0, nullptr);
    }
    if (fds[2].revents != 0) ServeControl(*channel);
    if (Clock::now() >= next_session_poll) {
      next_session_poll = Clock::now() + kSessionPollInterval;
      for (const SessionChange& change : sessions_->Poll()) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (stopped_ || (controls_accepted_ & SERVICE_ACCEPT_SESSIONCHANGE) == 0) break;
        }
        WtsSessionNotification notification;
        notification.session_id = change.session_id;
        handler_(SERVICE_CONTROL_SESSIONCHANGE, change.event_type, &notification);
      }
    }
  }
}

void ServiceDispatcher::ServeControl(ServiceControlChannel& channel) {
  std::optional<ServiceControlChannel::Pending> pending = channel.Accept();
  if (!pending) return;
  const uint32_t control = pending->request().control;
  uint32_t accepted;
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepted = controls_accepted_;
    stopped = stopped_;
  }
  if (stopped) {
    pending->Reply(ERROR_SERVICE_NOT_ACTIVE);
  } else if (!IsDeliverable(control)) {
    pending->Reply(ERROR_INVALID_PARAMETER);
  } else if (control == SERVICE_CONTROL_STOP && (accepted & SERVICE_ACCEPT_STOP) == 0) {
    pending->Reply(ERROR_INVALID_SERVICE_CONTROL);
  } else {
    pending->Reply(handler_(control, pending->request().event_type, nullptr));
  }
}
