// The stand-in for a process handle opened to end a process (OpenProcess
// with PROCESS_ALL_ACCESS, TerminateProcess, WaitForSingleObject).
//
// A handle pins one process through a process descriptor (pidfd): ending it
// and waiting for it reach exactly the process that was opened, never one
// that got its id later. The facts about the process come through the
// ProcessInformation opened with it, checked to describe the same process.
//
// Ending processes always acts on the machine's real processes, so a handle
// is refused while RuntimeFolders::SystemRoot() points the reads at another
// tree: facts from a fixture tree never decide what is signalled.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ProcessInformation.h"

class ProcessHandle {
 public:
  // Null with the last error set: 87 when no process has the id, 50 under a
  // fixture root.
  static std::unique_ptr<ProcessHandle> Open(uint32_t pid);

  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  uint32_t pid() const { return information_->pid(); }
  const ProcessInformation& information() const { return *information_; }

  // Ends the process at once (SIGKILL). False with the last error set: 5
  // when the caller may not signal it (and always for process 1), 87 when
  // it has already been reaped.
  bool Terminate();
  // Asks the process to end (SIGTERM); it may take its time or refuse.
  // Fails as Terminate does.
  bool RequestStop();
  // Waits up to `timeout_ms` (0xFFFFFFFF: no limit) for the process to end:
  // WAIT_OBJECT_0 once it has ended (reaped or not), WAIT_TIMEOUT while it
  // runs, WAIT_FAILED with the last error set.
  uint32_t Wait(uint32_t timeout_ms);

 private:
  bool Signal(int signal_number);

  ProcessHandle(int pidfd, std::unique_ptr<ProcessInformation> information)
      : pidfd_(pidfd), information_(std::move(information)) {}

  int pidfd_;
  std::unique_ptr<ProcessInformation> information_;
};
