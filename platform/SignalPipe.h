// Signals turned into bytes on a pipe, so that ordinary code on an ordinary
// thread handles them instead of a signal handler.
//
// While a SignalPipe lives, each of its signals writes its number to the
// pipe (the handler does nothing else, and only async-signal-safe calls);
// the owner polls fd() and takes them. Destruction gives the signals back
// the dispositions they had before. A signal belongs to one pipe at a time.
#pragma once

#include <signal.h>

#include <memory>
#include <vector>

class SignalPipe {
 public:
  // Routes `signals` into a new pipe. Null, with the last error set, when
  // the pipe cannot be made (ERROR_BUSY when a signal already has a pipe or
  // a handler of another part of the process, such as another image's
  // pipe).
  static std::unique_ptr<SignalPipe> Open(const std::vector<int>& signals);
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable while a signal waits to be taken.
  int fd() const { return read_fd_; }
  // The next signal that arrived, 0 when none waits.
  int Take();

 private:
  SignalPipe() = default;
  // Gives the routed signals back their earlier dispositions; the caller
  // holds the table lock.
  void Release();

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::vector<int> signals_;
  std::vector<struct sigaction> saved_;
};
