#include "platform/ConsoleControl.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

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
  std::vector<ConsoleControl::Handler> handlers;
  std::unique_ptr<SignalPipe> pipe;
};

// Never destroyed: the thread that serves it runs until the process ends.
Routing& TheRouting() {
  static Routing* routing = new Routing();
  return *routing;
}

void Deliver(Routing& routing, uint32_t control_type, int sig) {
  std::vector<ConsoleControl::Handler> handlers;
  {
    std::lock_guard<std::mutex> lock(routing.mutex);
    handlers = routing.handlers;
  }
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if ((*it)(control_type)) return;
  }
  signal(sig, SIG_DFL);
  kill(getpid(), sig);
}

void Serve(Routing& routing, int fd) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, -1) <= 0) continue;
    while (int sig = routing.pipe->Take()) {
      if (sig == SIGINT) Deliver(routing, CTRL_C_EVENT, sig);
    }
  }
}

}  // namespace

bool ConsoleControl::AddHandler(Handler handler) {
  Routing& routing = TheRouting();
  std::lock_guard<std::mutex> lock(routing.mutex);
  if (!routing.pipe) {
    std::unique_ptr<SignalPipe> pipe = SignalPipe::Open({SIGINT});
    if (!pipe) return false;
    const int fd = pipe->fd();
    routing.pipe = std::move(pipe);
    try {
      std::thread(Serve, std::ref(routing), fd).detach();
    } catch (const std::system_error&) {
      routing.pipe.reset();
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  routing.handlers.push_back(handler);
  return true;
}
