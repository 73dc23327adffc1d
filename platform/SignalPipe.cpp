#include "platform/SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/LastError.h"

namespace {

// One more than the write end of the pipe each signal goes to; 0 for none,
// which is what static storage starts with.
std::atomic<int> g_signal_fds[NSIG];
// Guards the handing out and taking back of signals.
std::mutex g_table_mutex;

void OnSignal(int sig) {
  const int saved_errno = errno;
  const int fd = sig > 0 && sig < NSIG ? g_signal_fds[sig].load() - 1 : -1;
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

// True when a handler other than this image's is installed: another image
// of the process (a module library carries its own copy of this table)
// routes the signal.
bool HandledElsewhere(int sig) {
  struct sigaction current = {};
  if (sigaction(sig, nullptr, &current) != 0) return false;
  if (current.sa_flags & SA_SIGINFO) return true;
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN &&
         current.sa_handler != OnSignal;
}

}  // namespace

std::unique_ptr<SignalPipe> SignalPipe::Open(const std::vector<int>& signals) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // Declared before the lock: on failure it is destroyed after the lock is
  // let go, and takes back what was routed.
  std::unique_ptr<SignalPipe> pipe(new SignalPipe());
  pipe->read_fd_ = fds[0];
  pipe->write_fd_ = fds[1];

  std::lock_guard<std::mutex> lock(g_table_mutex);
  for (int sig : signals) {
    if (sig <= 0 || sig >= NSIG) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (g_signal_fds[sig].load() != 0 || HandledElsewhere(sig)) {
      SetLastError(ERROR_BUSY);
      return nullptr;
    }
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : signals) {
    struct sigaction saved;
    g_signal_fds[sig].store(pipe->write_fd_ + 1);
    if (sigaction(sig, &action, &saved) != 0) {
      g_signal_fds[sig].store(0);
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    pipe->signals_.push_back(sig);
    pipe->saved_.push_back(saved);
  }
  return pipe;
}

SignalPipe::~SignalPipe() {
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    Release();
  }
  close(read_fd_);
  close(write_fd_);
}

void SignalPipe::Release() {
  for (size_t i = 0; i < signals_.size(); ++i) {
    sigaction(signals_[i], &saved_[i], nullptr);
    g_signal_fds[signals_[i]].store(0);
  }
  signals_.clear();
  saved_.clear();
}

int SignalPipe::Take() {
  unsigned char byte = 0;
  ssize_t got;
  do {
    got = read(read_fd_, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 ? byte : 0;
}
