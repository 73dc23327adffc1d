#include "platform/ConsoleControl.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/SignalPipe.h"

namespace {

struct Routing {
  std::mutex mutex;
  // Held while handlers run, so that a removed handler is never called
  // afterwards.
  std::recursive_mutex calling;
  std::vector<ConsoleControl::Handler> handlers;
  std::unique_ptr<SignalPipe> pipe;
  // Another part of the process takes SIGINT and SIGTERM.
  bool routed_elsewhere = false;
};

// This image's routing. Never destroyed: the thread that serves it runs
// until the process ends.
Routing* OwnRouting() {
  static Routing* routing = new Routing();
  return routing;
}

// The process's routing: the program's when it exports one (module
// libraries carry their own copy of this file, and their handlers must
// hear what the program's signal owners raise), else this image's.
Routing& TheRouting() {
  static Routing* routing = [] {
    using RoutingFn = void* (*)();
    auto shared = reinterpret_cast<RoutingFn>(dlsym(RTLD_DEFAULT, "KorvaConsoleControlRouting"));
    return shared != nullptr ? static_cast<Routing*>(shared()) : OwnRouting();
  }();
  return *routing;
}

// Events after which the system ends the process: every handler hears them.
bool EndsTheProcess(uint32_t control_type) {
  return control_type == CTRL_CLOSE_EVENT || control_type == CTRL_LOGOFF_EVENT ||
         control_type == CTRL_SHUTDOWN_EVENT;
}

bool CallHandlers(Routing& routing, uint32_t control_type) {
  std::lock_guard<std::recursive_mutex> calling(routing.calling);
  std::vector<ConsoleControl::Handler> handlers;
  {
    std::lock_guard<std::mutex> lock(routing.mutex);
    handlers = routing.handlers;
  }
  bool handled = false;
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    handled = (*it)(control_type) || handled;
    if (handled && !EndsTheProcess(control_type)) break;
  }
  return handled;
}

void Deliver(Routing& routing, uint32_t control_type, int sig) {
  if (CallHandlers(routing, control_type)) return;
  signal(sig, SIG_DFL);
  kill(getpid(), sig);
}

// The serving thread and the signal pipe's handler run this image's code
// until the process ends, so a library that starts them must stay mapped:
// unloaded, the next signal or the thread's first step would jump into
// nothing.
void PinThisImage() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PinThisImage), &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void Serve(Routing& routing, int fd) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, -1) <= 0) continue;
    while (int sig = routing.pipe->Take()) {
      if (sig == SIGINT) Deliver(routing, CTRL_C_EVENT, sig);
      if (sig == SIGTERM) Deliver(routing, CTRL_SHUTDOWN_EVENT, sig);
    }
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* KorvaConsoleControlRouting() {
  return OwnRouting();
}

bool ConsoleControl::AddHandler(Handler handler) {
  Routing& routing = TheRouting();
  std::lock_guard<std::mutex> lock(routing.mutex);
  if (!routing.pipe && !routing.routed_elsewhere) {
    std::unique_ptr<SignalPipe> pipe = SignalPipe::Open({SIGINT, SIGTERM});
    if (pipe) {
      PinThisImage();
      const int fd = pipe->fd();
      routing.pipe = std::move(pipe);
      try {
        std::thread(Serve, std::ref(routing), fd).detach();
      } catch (const std::system_error&) {
        routing.pipe.reset();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
      }
    } else if (GetLastError() == ERROR_BUSY) {
      // That part of the process raises the events itself.
      routing.routed_elsewhere = true;
    } else {
      return false;
    }
  }
  routing.handlers.push_back(handler);
  return true;
}

void ConsoleControl::RemoveHandler(Handler handler) {
  Routing& routing = TheRouting();
  std::lock_guard<std::recursive_mutex> calling(routing.calling);
  std::lock_guard<std::mutex> lock(routing.mutex);
  for (auto it = routing.handlers.rbegin(); it != routing.handlers.rend(); ++it) {
    if (*it == handler) {
      routing.handlers.erase(std::next(it).base());
      return;
    }
  }
}

bool ConsoleControl::Raise(uint32_t control_type) {
  return CallHandlers(TheRouting(), control_type);
}
