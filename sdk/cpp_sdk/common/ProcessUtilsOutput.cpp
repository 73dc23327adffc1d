// Running command texts and command lines and collecting their output.
#include "common/ProcessUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/CommandLineForLog.h"
#include "file/CommandTextSafety.h"
#include "log/LogUtils.h"
#include "platform/ChildProcess.h"
#include "platform/LastError.h"
#include "platform/ProcessInformation.h"
#include "platform/WindowsCommandLine.h"

namespace {

// What RunCmdAndGetOutputAsUser hands back of the output.
constexpr size_t kUserOutputLimit = 2047;
constexpr size_t kReadPiece = 256;

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

// The text a command runs as: `cmd`, with its error output joined to the
// standard output when asked.
std::string ShellText(const std::string& cmd, bool redirect_error) {
  return redirect_error ? cmd + " 2>&1" : cmd;
}

// Starts `cmd` with /bin/sh for reading its output, unless it is empty or,
// with `check_characters`, IsCommandTextSafe refuses it. `log_name` goes
// before the words of the first and last log lines. Null on failure.
FILE* OpenCommand(const std::string& cmd, bool redirect_error, bool check_characters,
                  const char* log_name) {
  if (cmd.empty()) {
    KLOG_WARN("[ProcessUtils] %sCmd is empty, cannot run.", log_name);
    return nullptr;
  }
  if (check_characters && !IsCommandTextSafe(cmd)) {
    KLOG_ERROR("[ProcessUtils] Cmd has invalid character, cannot run, cmd=%s.",
               CommandLineForLog(cmd).c_str());
    return nullptr;
  }
  const std::string text = ShellText(cmd, redirect_error);
  FILE* stream = popen(text.c_str(), "re");
  if (stream == nullptr) {
    const int err = errno;
    KLOG_ERROR("[ProcessUtils] %spopen failed when executing %s, err=%s.", log_name,
               CommandLineForLog(text).c_str(), ErrnoText(err).c_str());
  }
  return stream;
}

}  // namespace

bool ProcessUtils::RunCmdAndGetOutput(const std::string& cmd, std::string& output,
                                      bool redirect_error, bool check_characters) {
  FILE* stream = OpenCommand(cmd, redirect_error, check_characters, "");
  if (stream == nullptr) return false;
  output.clear();
  char piece[kReadPiece];
  size_t got;
  while ((got = fread(piece, 1, sizeof(piece), stream)) > 0) output.append(piece, got);
  if (!output.empty() && output.back() == '\n') output.pop_back();
  pclose(stream);
  return true;
}

bool ProcessUtils::RunCmdWithPopen(const std::string& cmd, std::string& /*output*/,
                                   FILE*& stream, bool redirect_error) {
  FILE* opened = OpenCommand(cmd, redirect_error, true, "RunCmdWithPopen ");
  if (opened == nullptr) return false;
  stream = opened;
  return true;
}

int ProcessUtils::RunCmdAndGetOutputAsUser(const std::string& cmd, std::string& output,
                                           uint32_t wait_ms, uint32_t pid) {
  std::optional<UserToken> token;
  if (pid != 0) {
    UserToken owner;
    if (!GetUserByProcessId(pid, owner)) return -1;
    token = std::move(owner);
  }
  int read_end = -1;
  int write_end = -1;
  if (!CreateAnonymousPipeForIPC(read_end, write_end)) return -1;

  LaunchSpec spec;
  spec.argv = WindowsCommandLine::ToArgv(cmd);
  if (!spec.argv.empty()) spec.program = spec.argv[0];
  spec.env = ChildProcess::CallerEnvironment();
  // A child of another account gets no way back to the caller's terminal.
  spec.new_session = token && !token->IsCurrent();
  spec.user = std::move(token);
  spec.stdin_fd = LaunchSpec::kDevNull;
  spec.stdout_fd = spec.stderr_fd = write_end;
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
  close(write_end);
  if (!child) {
    KLOG_ERROR("[ProcessUtils] CreateProcessAsUserW failed: %lu", AsUlong(GetLastError()));
    close(read_end);
    return -1;
  }

  // The pipe is read while waiting, so a command that prints more than the
  // pipe holds can still finish.
  std::string printed;
  uint32_t waited = child->WaitReading(wait_ms, read_end, printed, kUserOutputLimit);
  close(read_end);
  if (waited != WAIT_OBJECT_0) {
    KLOG_ERROR("[ProcessUtils] WaitForSingleObject fail: %lu",
               AsUlong(waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError()));
    return -1;
  }
  if (!printed.empty()) output = printed;
  return 0;
}

bool ProcessUtils::GetUserByProcessId(uint32_t pid, UserToken& token) {
  // The command is started on the real machine, so the owner is that of the
  // real process even while the machine facts come from a fixture tree.
  std::unique_ptr<ProcessInformation> process = ProcessInformation::OpenOnRealRoot(pid);
  if (!process) {
    KLOG_WARN("[ProcessUtils] GetUserByProcessId OpenProcess fail: pid=%lu,err=%lu.",
              AsUlong(pid), AsUlong(GetLastError()));
    return false;
  }
  uint32_t error = ERROR_SUCCESS;
  std::optional<UserToken> owner;
  if (std::optional<uid_t> uid = process->EffectiveUid()) {
    owner = UserToken::ForUid(*uid);
    if (!owner) {
      error = GetLastError();
    } else if (geteuid() != 0 && owner->uid != geteuid()) {
      error = ERROR_ACCESS_DENIED;
      owner.reset();
    }
  } else {
    error = GetLastError();
  }
  if (!owner) {
    KLOG_WARN("[ProcessUtils] GetUserByProcessId OpenProcessToken fail: pid=%lu,err=%lu.",
              AsUlong(pid), AsUlong(error));
    return false;
  }
  token = std::move(*owner);
  return true;
}

bool ProcessUtils::CreateAnonymousPipeForIPC(int& read_end, int& write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    KLOG_ERROR("[ProcessUtils] CreatePipe failed: err=%lu", AsUlong(SetLastErrorFromErrno(errno)));
    return false;
  }
  if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
    KLOG_ERROR("[ProcessUtils] SetNamedPipeHandleState failed: err=%lu",
               AsUlong(SetLastErrorFromErrno(errno)));
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  read_end = ends[0];
  write_end = ends[1];
  return true;
}
