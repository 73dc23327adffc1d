#include "platform/ProcessHandle.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFF;

int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::unique_ptr<ProcessHandle> ProcessHandle::Open(uint32_t pid) {
  if (!RuntimeFolders::SystemRoot().empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::unique_ptr<ProcessInformation> information = ProcessInformation::Open(pid);
  if (!information) return nullptr;
  // Through syscall: the glibc header of Debian 12 lacks C linkage for it.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : WinErrorFromErrno(errno));
    return nullptr;
  }
  // The /proc folder was opened first. While it can still be read, its
  // process has not been reaped, so the id was not reused in between and the
  // descriptor names the same process.
  if (!information->ReadStat()) {
    close(pidfd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return std::unique_ptr<ProcessHandle>(new ProcessHandle(pidfd, std::move(information)));
}

ProcessHandle::~ProcessHandle() { close(pidfd_); }

bool ProcessHandle::Terminate() { return Signal(SIGKILL); }

bool ProcessHandle::RequestStop() { return Signal(SIGTERM); }

bool ProcessHandle::Signal(int signal_number) {
  if (pid() <= 1) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (syscall(SYS_pidfd_send_signal, pidfd_, signal_number, nullptr, 0) != 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : WinErrorFromErrno(errno));
    return false;
  }
  return true;
}

uint32_t ProcessHandle::Wait(uint32_t timeout_ms) {
  const int64_t deadline = timeout_ms == kInfinite ? -1 : MonotonicMs() + timeout_ms;
  for (;;) {
    int slice = -1;
    if (deadline >= 0) {
      const int64_t left = std::max<int64_t>(0, deadline - MonotonicMs());
      slice = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    struct pollfd ready = {pidfd_, POLLIN, 0};
    int got = poll(&ready, 1, slice);
    if (got > 0) return WAIT_OBJECT_0;
    if (got == 0) return WAIT_TIMEOUT;
    if (errno != EINTR) {
      SetLastErrorFromErrno(errno);
      return WAIT_FAILED;
    }
  }
}
