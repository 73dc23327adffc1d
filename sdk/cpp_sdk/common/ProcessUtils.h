// The SDK's process class: starting programs as the calling account or in
// the interactive user's session, running command texts and reading their
// output, finding processes and ending them, and asking about a process's
// owner and resources.
//
// Programs are started without a shell: the command line is split into an
// argument vector by the Windows rules (platform/WindowsCommandLine.h) and
// executed directly, so no part of it can act as shell syntax. Only the two
// operations that run a command text through the command processor
// (RunCmdAndGetOutput, RunCmdWithPopen) use /bin/sh, and they screen the
// text with IsCommandTextSafe.
//
// Every started process outlives the call and is never ended here; one that
// nobody waits for is reaped once it ends. Command lines reach the log only
// through CommandLineForLog.
//
// Results of the starting operations (ExecuCommandLine and its relatives):
//   -1    the process could not be created (for the user form also: no
//         token or environment for the session)
//    1    user form only: no active session; nothing is started
//    0    created, wait time 0
//   the exit code (128 + the signal for a process ended by a signal) when it
//   ended within the wait time; the wait result (258 for a time-out) when the
//   wait ended otherwise. The process id is written whenever the process was
//   created.
//
// Processes are found and described from /proc (platform/ProcessInformation);
// ending one goes through a process descriptor that pins it
// (platform/ProcessHandle), so an id that another program got in the
// meantime is never signalled. Executable paths are compared byte for byte
// (file names are case-sensitive here), and "process handle" arguments are
// ProcessInformation objects. Results describe the moment of the call.
//
// Error texts written by the lookup and termination operations hold a
// decimal number: a Windows error code, or one of the class's own codes
// -1 (nothing done for a benign reason, or a lookup failed), 3 (empty path)
// and -11 (refused: a critical process).
//
// No shared state: one instance may be used from several threads at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file/FileUtils.h"
#include "platform/AccountSid.h"
#include "platform/ProcessInformation.h"
#include "platform/UserToken.h"

class ProcessHandle;
class SessionProvider;

class ProcessUtils {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  ProcessUtils() = default;
  virtual ~ProcessUtils() = default;

  // ---- Command texts through the command processor ----------------------

  // Runs `cmd` with /bin/sh -c (followed by " 2>&1" when `redirect_error`)
  // and collects what it prints; one trailing line feed is removed. With
  // `check_characters` a text that IsCommandTextSafe refuses is not run.
  // True when the command could be started; its exit status is not looked
  // at.
  virtual bool RunCmdAndGetOutput(const std::string& cmd, std::string& output,
                                  bool redirect_error, bool check_characters);
  // Like RunCmdAndGetOutput with the character test always on, but nothing
  // is read: the open stream goes to `stream`, and the caller closes it with
  // pclose, which also gives the command's exit status.
  virtual bool RunCmdWithPopen(const std::string& cmd, std::string& output, FILE*& stream,
                               bool redirect_error);
  // Runs the command line `cmd` (no shell) as the owner of process `pid`, or
  // as the caller when `pid` is 0, with standard output and error into a
  // pipe. 0 when it ended within `wait_ms`: `output` then becomes the first
  // 2047 bytes it printed (left as it was when it printed nothing); -1
  // otherwise (the process then keeps running).
  virtual int RunCmdAndGetOutputAsUser(const std::string& cmd, std::string& output,
                                       uint32_t wait_ms, uint32_t pid);

  // ---- Ending processes -----------------------------------------------------

  // Ends process `pid` and waits up to 10 s for it to go. 0 when it ended
  // or there was nothing to end (no such process; `error` untouched); -1
  // when it is refused as critical (`error` "-11"), cannot be signalled
  // (`error` the Windows code) or did not end in time.
  virtual int KillProcessByPid(uint32_t pid, std::string& error);
  // KillProcessByPid, but only while `pid` still runs exactly the
  // executable `path`; a process that is gone or now runs something else is
  // left alone (0, `error` "-1"). An empty path gives -1 and `error` "3".
  virtual int KillProcess(uint32_t& pid, const std::string& path, std::string& error);
  // KillProcess, but the process is first asked to end (SIGTERM) and given
  // up to `grace_ms` to do so before it is killed. Results as KillProcess;
  // a process that has already ended is what the caller wants, logged at
  // info level.
  int StopProcess(uint32_t& pid, const std::string& path, uint32_t grace_ms, std::string& error);
  // Ends every process that runs the executable `path` or has `path` as
  // one whole argument (a program opened on that file), except the calling
  // process and its ancestors. 0 done (also when nothing matched), 1 some
  // kill failed, 2 no process list, 3 empty path (`error` "-1").
  virtual int KillProcessByPath(const std::string& path, std::string& error);

  // Placeholders of operations that exist on other platforms only; they
  // keep their places among the virtual operations.
  virtual bool PlatformBoolStub() { return false; }
  virtual int PlatformIntStub() { return -1; }

  // ---- Finding processes ----------------------------------------------------

  // Appends the ids of all processes, ascending. False, with the list
  // untouched, when they cannot be listed.
  virtual bool GetAllProcessPid(std::vector<uint32_t>& pids);
  // The executable of process `pid`; empty, with `error` the decimal
  // Windows code, when it cannot be read (87 no such process, 5 not
  // allowed, 2 a kernel thread).
  virtual std::string GetProcessFilePath(uint32_t& pid, std::string& error);
  // Appends the ids of the processes whose executable is exactly `path`
  // (at most one with `first_only`). 0 done, 3 empty path, 6 the processes
  // cannot be listed, 18 none are listed.
  virtual int GetProcessPidsByPath(const std::string& path, std::vector<uint32_t>& pids,
                                   bool first_only);
  // Sets the executable of every process whose executable can be read.
  virtual void GetAllRunningProcesses(std::map<uint32_t, std::string>& processes);
  // The first process running `path`, 0 when none.
  virtual uint32_t GetProcessPidByPath(const std::string& path);
  // The command line of process `pid`, its arguments joined by the Windows
  // rules (WindowsCommandLine::FromArgv); empty on failure and for kernel
  // threads.
  virtual std::string GetCmdlineByPid(uint32_t pid);
  // The name the process gives itself (its PR_SET_NAME name, which tools
  // show as its title); empty on failure.
  virtual std::string GetWindowsTitleByPid(uint32_t pid);

  virtual void PlatformVoidStubA() {}
  virtual void PlatformVoidStubB() {}

  // True when some process running `path` is critical.
  virtual bool IsCriticalProcess(const std::string& path);
  // True when process `pid` is critical: process 1 of the caller's pid
  // namespace (its end takes the whole system or container down) or a
  // kernel thread.
  virtual bool IsCriticalProcess(uint32_t pid);

  virtual std::string PlatformPathPassThrough(const std::string& text) { return text; }

  // ---- Starting programs --------------------------------------------------

  // Runs the command line "\"<path>\" <args>" as the calling account (the
  // program is looked up in PATH when the path holds no "/") and waits up to
  // `wait_ms` for it. The window and trailing arguments have no effect here.
  virtual int ExecuCommandLine(const std::u16string& path, const std::u16string& args,
                               uint32_t& pid, bool& hide_window, uint32_t& wait_ms, bool unused);
  // Runs `path` with the complete command line `cmdline` (which by
  // convention starts with the quoted path) as the user of the active
  // session, in that user's environment, detached from the caller's
  // terminal and with its standard streams on /dev/null; waits up to
  // `wait_ms`. Switching to another account takes root.
  virtual int ExecuCommandLineAsUser(const std::u16string& path, const std::u16string& cmdline,
                                     uint32_t& pid, bool hide_window, uint32_t& wait_ms);
  int ExecuCommandLine(const std::u16string& path, const std::u16string& args, bool& hide_window,
                       uint32_t& wait_ms);

  // ExecuCommandLine after two checks: the program file must exist, and when
  // `verify` is set it must pass PESignVerifier. -1 when refused.
  int RunCmdLineWithPidReturned(const std::u16string& path, const std::u16string& args,
                                uint32_t& pid, bool hide_window, uint32_t wait_ms, bool verify);
  // The same without waiting; `on_exit` gets the pid and the exit code, on a
  // thread of its own, once the started process has ended.
  using ExitNotice = std::function<void(uint32_t pid, uint32_t exit_code)>;
  int RunCmdLineWithPidReturned(const std::u16string& path, const std::u16string& args,
                                uint32_t& pid, bool verify, ExitNotice on_exit);
  int RunCmdLine(const std::u16string& path, const std::u16string& args, bool hide_window,
                 uint32_t wait_ms, bool verify);
  // ExecuCommandLineAsUser after the signature check when `verify` is set.
  int RunCmdLineAsUserWithPidReturned(const std::u16string& path, const std::u16string& cmdline,
                                      uint32_t& pid, bool hide_window, uint32_t wait_ms,
                                      bool verify);
  // The same in the active session of `sessions` instead of the system's.
  int RunCmdLineAsUserWithPidReturned(const std::u16string& path, const std::u16string& cmdline,
                                      uint32_t& pid, uint32_t wait_ms, bool verify,
                                      const SessionProvider& sessions);
  int RunCmdLineAsUser(const std::u16string& path, const std::u16string& cmdline,
                       bool hide_window, uint32_t wait_ms, bool verify);

  // ---- Token and pipe steps -------------------------------------------------

  // Windows 7 swaps a filtered token for its linked full one; accounts have
  // no linked tokens here, so the token stays as it is.
  void ElavateToLinkedToken(UserToken& token);
  // The account process `pid` runs as. False, with a warning, when there is
  // no such process or the caller may not act as its owner (only root may
  // act as another account).
  bool GetUserByProcessId(uint32_t pid, UserToken& token);
  // A pipe whose both ends close on exec and whose read end does not block.
  bool CreateAnonymousPipeForIPC(int& read_end, int& write_end);

  // ---- Process details and libraries ---------------------------------------

  // -11 critical (see IsCriticalProcess), -15 not critical, -14 the process
  // cannot be examined.
  int IsCriticalProcess(const ProcessInformation& process);
  // The Windows console host has no counterpart here: always false.
  bool IsConhostProcess(const ProcessInformation& process);
  // The executable files the process has mapped (its executable and shared
  // libraries), ordered, each once; the executable itself only with
  // `include_main`. Empty for a null process or on failure.
  std::set<std::string> GetLoadedModules(const ProcessInformation* process, bool include_main);
  // The same for process `pid`, without its executable.
  std::set<std::string> GetLoadedModules(uint32_t pid);
  // Appends the loaded modules (executable included) of every process.
  void GetAllProcessFilePath(std::vector<std::string>& paths);
  // For a shared library path (ending ".so" or ".so.<version>", suffix in
  // any letter case), appends the executable of every process that has
  // exactly that file (or the file the path resolves to) mapped. Other
  // paths add nothing.
  void GetAllProcessFilePathOccupyDllOrLib(const std::string& library,
                                           std::vector<std::string>& images);
  // What to end before a file can go: the path itself when it is no shared
  // library; for a library the executable of its only holder, or empty when
  // nobody holds it (`decided` true in both cases) or several do (`decided`
  // untouched).
  std::string GetProcessPathToBeKilled(const std::string& library, bool& decided);
  // True when process `pid` is the first one running `name` from the
  // executable's own folder.
  bool IsProcessInOwnDir(uint32_t pid, const std::string& name);

  // ---- Processes by local endpoint -------------------------------------------

  // The process that owns the TCP or UDP socket bound to exactly the IPv4
  // endpoint "a.b.c.d:port" (no leading zeros), leaving out the calling
  // process; the last one in table order when several do. False with
  // `error` -1 when the text is no such endpoint or no process owns one.
  // A non-empty `cmdline` is run instead (RunCmdAndGetOutput with the
  // character test on) and the last blank-separated word it prints is
  // taken as the id.
  bool GetProcessPidByIpPort(const std::string& endpoint, uint32_t& pid, int& error,
                             const std::string& cmdline);
  // The executable of that process, empty on failure.
  std::string GetProcessPathByIpPort(const std::string& endpoint, int& error);
  // Not available: false, `error` -1.
  bool GetProcessPidByPort(const std::string& port, uint32_t& pid, int& error);
  // Always empty, with an error line.
  std::string GetProcessPathByPort(const std::string& port, int& error);

  // ---- Owner ------------------------------------------------------------------

  // The account process `pid` acts as: its logon session id (the audit
  // session of its login, 4294967295 outside any login), the machine's name
  // as domain, the account name and its SID text (platform/AccountSid).
  // False, with the outputs untouched, when it cannot be read.
  bool GetProcessUserInfo(uint32_t pid, uint32_t& logon_id, std::string& domain,
                          std::string& user, std::string& sid);
  std::string GetUserNameByPid(uint32_t pid);
  // The account name and domain of `sid`; both empty, with an error line,
  // when no account has it.
  void GetUserInfoByUserSid(const AccountSid& sid, std::string& user, std::string& domain);
  void SidToString(const AccountSid& sid, std::string& text);
  void GetLogonIdByProcToken(const ProcessInformation& process, uint32_t& logon_id);
  // True when the process acts as root, the counterpart of LocalSystem.
  bool IsSystemProcess(uint32_t pid);
  bool IsSystemProcessWin(uint32_t pid);

  // ---- Liveness and resources ---------------------------------------------------

  // True while some process, ended but not yet reaped included, has the id.
  bool IsProcessExist(uint32_t pid);
  // True while process `pid` runs; false for 0, for no such process and for
  // one that has ended but is not reaped yet (its exit status is logged).
  bool IsProcessRunning(uint32_t pid);
  static uint32_t GetCurrentProcessId();
  // The number of open descriptors of the process.
  bool GetProcHandleCnt(uint32_t pid, uint32_t& count);
  // Resident memory in bytes, low 32 bits; 0 on failure.
  uint32_t GetProcessMemoryByPid(uint32_t pid);
  // The same for the first process running `path`; 0 when none.
  uint32_t GetProcessMemoryByPath(const std::string& path);
  // The current folder of the process, empty on failure.
  std::u16string GetProcessRunningDir(uint32_t pid);
  // The parent's id as decimal text, empty on failure.
  std::string GetParentProcessId(uint32_t pid);
  // When the process started, in ms since 1970-01-01 UTC; 0 on failure.
  uint64_t GetProcessStartTime(uint32_t pid);
  // From now on the calling process may not make writable memory
  // executable (platform/MitigationPolicy). Kernels without that setting
  // leave the process as it is.
  static void SetProcessDynamicCodePolicy();

 private:
  // The checks of RunCmdLineWithPidReturned, then the start as the caller.
  int RunCheckedAsCaller(const std::u16string& path, const std::u16string& args, uint32_t& pid,
                         uint32_t wait_ms, bool verify, const ExitNotice& on_exit);
  // ExecuCommandLineAsUser in the active session of `sessions`.
  int ExecuteInSession(const SessionProvider& sessions, const std::u16string& path,
                       const std::u16string& cmdline, uint32_t& pid, uint32_t wait_ms);
  // Steps of KillProcessByPid after the process is open.
  int KillOpenedProcess(ProcessHandle& process, std::string& error);
  // The process `pid` opened while it runs exactly `path`; otherwise null,
  // with `result` and `error` what KillProcess answers then.
  std::unique_ptr<ProcessHandle> OpenIfRunning(uint32_t pid, const std::string& path,
                                               std::string& error, int& result);

  FileUtils file_utils_;
};
