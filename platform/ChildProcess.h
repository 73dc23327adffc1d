// The stand-in for CreateProcess and CreateProcessAsUser and for the
// process handle they return.
//
// A program is started with fork and execve: never through a shell, with
// every descriptor but the standard ones closed in the child, default signal
// dispositions and an empty signal mask, and, when a token other than the
// caller's is given, the child switched to that account (which takes root).
// Everything the child needs is prepared before fork; between fork and exec
// the child makes only async-signal-safe calls.
//
// A child must be reaped once it ends. Wait does so; a ChildProcess that is
// destroyed before its child was reaped hands the child to a detached thread
// that waits for it, so no zombie is left and no process-wide SIGCHLD
// setting is needed; that thread can tell the caller when the child ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserToken.h"

// What to start and how.
struct LaunchSpec {
  // The file to run. A name without "/" is looked up in the PATH of `env`
  // (or /usr/local/bin:/usr/bin:/bin) when `search_path` is true; otherwise
  // it is used as it stands, relative to the current folder.
  std::string program;
  bool search_path = true;
  // argv[0] included; empty gives the program alone.
  std::vector<std::string> argv;
  // "NAME=value" entries, the child's whole environment.
  std::vector<std::string> env;
  // The account to run as; switched to only when it is not the caller's own.
  std::optional<UserToken> user;
  // Starts a session of its own (setsid), away from the caller's terminal.
  bool new_session = false;
  // Descriptors for the child's standard input, output and error: kInherit
  // keeps the caller's, kDevNull connects /dev/null.
  static constexpr int kInherit = -1;
  static constexpr int kDevNull = -2;
  int stdin_fd = kInherit;
  int stdout_fd = kInherit;
  int stderr_fd = kInherit;
};

class ChildProcess {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;
  static constexpr uint32_t kStillActive = 259;

  // Starts the program; null with the last error set when it could not be
  // started, a failed exec included (ERROR_FILE_NOT_FOUND for a missing
  // program, ERROR_ACCESS_DENIED when it may not be run or the account
  // cannot be switched).
  static std::unique_ptr<ChildProcess> Start(const LaunchSpec& spec);
  // The caller's own environment as "NAME=value" entries.
  static std::vector<std::string> CallerEnvironment();

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits up to `timeout_ms` (kInfinite: no limit) for the child to end:
  // WAIT_OBJECT_0 once it has ended and is reaped, WAIT_TIMEOUT while it
  // still runs, WAIT_FAILED with the last error set.
  uint32_t Wait(uint32_t timeout_ms);
  // Wait that reads `fd` meanwhile, so a child that writes more than a pipe
  // holds can still finish. The first `limit` bytes read are appended to
  // `out`, the rest is read and dropped. Once the child has ended, what is
  // already in the pipe is read too.
  uint32_t WaitReading(uint32_t timeout_ms, int fd, std::string& out, size_t limit);
  // The exit code: the status given to exit, or 128 + the signal number for
  // a child ended by a signal; kStillActive while it runs. False with the
  // last error set when the child cannot be asked.
  bool GetExitCode(uint32_t& code);

  // Called once with the exit code, on the thread that reaps the child,
  // when a child this object gave up unreaped (at its destruction) ends.
  using ExitNotice = std::function<void(uint32_t exit_code)>;
  void NotifyExitAfterRelease(ExitNotice notice);

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

  // 1 reaped now or before, 0 still running, -1 failed (last error set).
  int TryReap();

  pid_t pid_;
  int pidfd_;  // -1 where the kernel has no process descriptors
  bool reaped_ = false;
  int status_ = 0;
  ExitNotice exit_notice_;
};
