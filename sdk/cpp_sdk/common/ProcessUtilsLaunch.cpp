// Starting programs as the calling account and in the active session.
#include "common/ProcessUtils.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/StringOperation.h"
#include "common/CommandLineForLog.h"
#include "common/PESignVerifier.h"
#include "log/LogUtils.h"
#include "platform/ChildProcess.h"
#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"
#include "platform/SessionProvider.h"
#include "platform/WindowsCommandLine.h"
#include "security/account/AccountUtils.h"
#include "sys_collector/HostSystemInfoCollector.h"

namespace {

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

// Waits up to `wait_ms` (0: not at all) and turns the outcome into the
// result of the starting operations.
int WaitForResult(ChildProcess& child, uint32_t wait_ms, bool user_form) {
  if (wait_ms == 0) return 0;
  uint32_t waited = child.Wait(wait_ms);
  if (waited != WAIT_OBJECT_0) {
    if (user_form) {
      KLOG_ERROR("Wait for child user process failed:%lu", AsUlong(waited));
    } else {
      KLOG_ERROR("Wait for child process failed:%lu", AsUlong(waited));
    }
    return static_cast<int>(waited);
  }
  uint32_t code = 0;
  if (!child.GetExitCode(code)) {
    code = GetLastError();
    if (user_form) {
      KLOG_ERROR("Unable to get exit code from user child process:%lu", AsUlong(code));
    } else {
      KLOG_ERROR("Unable to get exit code from child process:%lu", AsUlong(code));
    }
  }
  return static_cast<int>(code);
}

// The account of the session's user, as the user token of that session.
// Only root may act as another account.
std::optional<UserToken> SessionUserToken(const SessionProvider& sessions, uint32_t session_id,
                                          Session& session) {
  std::optional<Session> found = sessions.Find(session_id);
  if (!found) return std::nullopt;
  session = *found;
  std::optional<UserToken> token = UserToken::ForUid(session.uid);
  if (!token) return std::nullopt;
  if (geteuid() != 0 && token->uid != geteuid()) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return std::nullopt;
  }
  return token;
}

// The calling-account form. Without `checked_program` the program is the
// first argument of the command line, looked up in PATH when it holds no
// "/"; with it, exactly that file runs.
int ExecuteAsCaller(const std::u16string& path, const std::u16string& args, uint32_t& pid,
                    uint32_t wait_ms, const std::string* checked_program,
                    const ProcessUtils::ExitNotice& on_exit = {}) {
  const std::string command_line = StringOperation::WStringToUtf8(u"\"" + path + u"\" " + args);
  KLOG_INFO("ExecuCommandLine: cmd:%s", CommandLineForLog(command_line).c_str());
  LaunchSpec spec;
  spec.argv = WindowsCommandLine::ToArgv(command_line);
  if (checked_program != nullptr) {
    spec.program = *checked_program;
    spec.search_path = false;
  } else if (!spec.argv.empty()) {
    spec.program = spec.argv[0];
  }
  spec.env = ChildProcess::CallerEnvironment();
  // The child inherits the terminal: what was logged before it starts comes
  // before its own lines.
  LogUtils::GetInstance()->FlushConsole();
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
  if (!child) {
    KLOG_ERROR("CreateProcess failed:%lu", AsUlong(GetLastError()));
    return -1;
  }
  int result = WaitForResult(*child, wait_ms, false);
  pid = static_cast<uint32_t>(child->pid());
  if (on_exit) {
    child->NotifyExitAfterRelease(
        [on_exit, started = pid](uint32_t exit_code) { on_exit(started, exit_code); });
  }
  return result;
}

// A session without a run folder of its own ($XDG_RUNTIME_DIR): its
// process is given one made for its account in root's run folder, where no
// other account can take the place of its locks first.
void GiveRunFolder(const UserToken& user, std::vector<std::string>& env) {
  if (user.uid == 0) return;
  for (const std::string& entry : env) {
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) return;
  }
  const std::string folder = RuntimeFolders::EnsureUserRunDir(user.uid, user.gid);
  if (folder.empty()) {
    KLOG_ERROR("No run folder for uid %u: %lu", static_cast<unsigned>(user.uid),
               AsUlong(GetLastError()));
    return;
  }
  env.push_back("KORVA_RUN_DIR=" + folder);
}

}  // namespace

int ProcessUtils::ExecuCommandLine(const std::u16string& path, const std::u16string& args,
                                   uint32_t& pid, bool& /*hide_window*/, uint32_t& wait_ms,
                                   bool /*unused*/) {
  return ExecuteAsCaller(path, args, pid, wait_ms, nullptr);
}

int ProcessUtils::ExecuCommandLine(const std::u16string& path, const std::u16string& args,
                                   bool& hide_window, uint32_t& wait_ms) {
  uint32_t pid = 0;
  return ExecuCommandLine(path, args, pid, hide_window, wait_ms, false);
}

int ProcessUtils::ExecuCommandLineAsUser(const std::u16string& path,
                                         const std::u16string& cmdline, uint32_t& pid,
                                         bool /*hide_window*/, uint32_t& wait_ms) {
  return ExecuteInSession(SessionProvider(), path, cmdline, pid, wait_ms);
}

int ProcessUtils::ExecuteInSession(const SessionProvider& sessions, const std::u16string& path,
                                   const std::u16string& cmdline, uint32_t& pid,
                                   uint32_t wait_ms) {
  uint32_t session_id = AccountUtils::GetCurrentSessionId(sessions);
  if (session_id == 0) return 1;

  Session session;
  std::optional<UserToken> token = SessionUserToken(sessions, session_id, session);
  if (!token) {
    KLOG_ERROR("WTSQueryUserToken failed:%lu", AsUlong(GetLastError()));
    return -1;
  }
  if (HostSystemInfoCollector().IsWindows7()) ElavateToLinkedToken(*token);

  LaunchSpec spec;
  spec.program = StringOperation::WStringToUtf8(path);
  spec.search_path = false;
  spec.argv = WindowsCommandLine::ToArgv(StringOperation::WStringToUtf8(cmdline));
  spec.env = sessions.Environment(session, ChildProcess::CallerEnvironment());
  GiveRunFolder(*token, spec.env);
  spec.user = std::move(token);
  spec.new_session = true;
  spec.stdin_fd = spec.stdout_fd = spec.stderr_fd = LaunchSpec::kDevNull;
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
  if (!child) {
    KLOG_ERROR("CreateProcessAsUser failed: %lu", AsUlong(GetLastError()));
    return -1;
  }
  int result = WaitForResult(*child, wait_ms, true);
  pid = static_cast<uint32_t>(child->pid());
  return result;
}

int ProcessUtils::RunCmdLineWithPidReturned(const std::u16string& path,
                                            const std::u16string& args, uint32_t& pid,
                                            bool /*hide_window*/, uint32_t wait_ms, bool verify) {
  return RunCheckedAsCaller(path, args, pid, wait_ms, verify, {});
}

int ProcessUtils::RunCmdLineWithPidReturned(const std::u16string& path,
                                            const std::u16string& args, uint32_t& pid,
                                            bool verify, ExitNotice on_exit) {
  return RunCheckedAsCaller(path, args, pid, 0, verify, on_exit);
}

int ProcessUtils::RunCheckedAsCaller(const std::u16string& path, const std::u16string& args,
                                     uint32_t& pid, uint32_t wait_ms, bool verify,
                                     const ExitNotice& on_exit) {
  const std::string path_text = StringOperation::WStringToUtf8(path);
  if (!file_utils_.CheckPathExists(path_text)) {
    KLOG_ERROR("ProcessUtils::RunCmdLineWithPidReturned: processPath not exist: %s",
               path_text.c_str());
    return -1;
  }
  if (verify && !PESignVerifier().Verify(path.c_str())) {
    KLOG_ERROR("RunCmdLine Verify process failed:%s", path_text.c_str());
    return -1;
  }
  // The file that was checked is the one that runs: no PATH look-up.
  return ExecuteAsCaller(path, args, pid, wait_ms, &path_text, on_exit);
}

int ProcessUtils::RunCmdLine(const std::u16string& path, const std::u16string& args,
                             bool hide_window, uint32_t wait_ms, bool verify) {
  uint32_t pid = 0;
  return RunCmdLineWithPidReturned(path, args, pid, hide_window, wait_ms, verify);
}

int ProcessUtils::RunCmdLineAsUserWithPidReturned(const std::u16string& path,
                                                  const std::u16string& cmdline, uint32_t& pid,
                                                  bool hide_window, uint32_t wait_ms,
                                                  bool verify) {
  if (verify && !PESignVerifier().Verify(path.c_str())) {
    KLOG_ERROR("RunCmdLineAsUser Verify process failed:%s",
               StringOperation::WStringToUtf8(path).c_str());
    return -1;
  }
  return ExecuCommandLineAsUser(path, cmdline, pid, hide_window, wait_ms);
}

int ProcessUtils::RunCmdLineAsUserWithPidReturned(const std::u16string& path,
                                                  const std::u16string& cmdline, uint32_t& pid,
                                                  uint32_t wait_ms, bool verify,
                                                  const SessionProvider& sessions) {
  if (verify && !PESignVerifier().Verify(path.c_str())) {
    KLOG_ERROR("RunCmdLineAsUser Verify process failed:%s",
               StringOperation::WStringToUtf8(path).c_str());
    return -1;
  }
  return ExecuteInSession(sessions, path, cmdline, pid, wait_ms);
}

int ProcessUtils::RunCmdLineAsUser(const std::u16string& path, const std::u16string& cmdline,
                                   bool hide_window, uint32_t wait_ms, bool verify) {
  uint32_t pid = 0;
  return RunCmdLineAsUserWithPidReturned(path, cmdline, pid, hide_window, wait_ms, verify);
}

void ProcessUtils::ElavateToLinkedToken(UserToken& /*token*/) {}
