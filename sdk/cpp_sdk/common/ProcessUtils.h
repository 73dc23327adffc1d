// The SDK's process class: starting programs as the calling account or in
// the interactive user's session, running command texts and reading their
// output.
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
// No shared state: one instance may be used from several threads at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "file/FileUtils.h"
#include "platform/UserToken.h"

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

  // Placeholders of operations that exist on other platforms only.
  virtual bool PlatformBoolStub() { return false; }
  virtual int PlatformIntStub() { return -1; }
  virtual void PlatformVoidStubA() {}
  virtual void PlatformVoidStubB() {}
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
  int RunCmdLine(const std::u16string& path, const std::u16string& args, bool hide_window,
                 uint32_t wait_ms, bool verify);
  // ExecuCommandLineAsUser after the signature check when `verify` is set.
  int RunCmdLineAsUserWithPidReturned(const std::u16string& path, const std::u16string& cmdline,
                                      uint32_t& pid, bool hide_window, uint32_t wait_ms,
                                      bool verify);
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

 private:
  FileUtils file_utils_;
};
