// The stand-in for the kernel's process-creation notification: process
// events of the whole machine from the netlink proc connector, handed to
// the owner on the notifier's own thread, in the kernel's order.
//
// Only processes count, as Windows reports them: forks that make a new
// thread group, execs and exits of thread-group leaders. Kernel threads
// (children of kthreadd) are left out. The proc connector answers only to
// root in the initial network namespace. The socket's buffer is made
// large; events it still could not hold are lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/ScopedFd.h"

class ProcessNotifier {
 public:
  struct Handlers {
    // `when`: the fork's CLOCK_MONOTONIC time in ns; events reach the owner
    // later than they happen.
    std::function<void(uint32_t pid, uint32_t parent_pid, uint64_t when)> fork;
    std::function<void(uint32_t pid)> exec;
    std::function<void(uint32_t pid)> exit;
  };

  // Subscribes and starts the thread. Null, with the last error set, when
  // the connector cannot be reached (5 when not root or not in the
  // initial network namespace).
  static std::unique_ptr<ProcessNotifier> Start(Handlers handlers);
  // Unsubscribes and joins the thread; no handler runs afterwards.
  ~ProcessNotifier();
  ProcessNotifier(const ProcessNotifier&) = delete;
  ProcessNotifier& operator=(const ProcessNotifier&) = delete;

 private:
  ProcessNotifier(ScopedFd socket, Handlers handlers);
  void Run();
  void Dispatch(const void* event);

  const ScopedFd socket_;
  const Handlers handlers_;
  ScopedFd wake_;
  std::thread thread_;
};
