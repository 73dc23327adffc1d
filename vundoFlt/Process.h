// Process monitoring: a record per process in ProcessTree, filled from
// the machine's process events and from the process port's one client.
//
// On Linux a new process first forks (it still runs its parent's image,
// so its record follows the creation rules without asking the client)
// and then execs; the exec asks the client wherever the creation rules
// would, and the answer replaces the fork's record. The kernel does not
// hold the process meanwhile: the answer lands when it comes, within the
// 3-second limit, and only while the process still runs. So that a
// process's marks hold all the same:
// - an exec in place (a process that had exec'ed before, or had a record
//   before its exec was seen) keeps the record it has when the client's
//   answer for the new image is empty (no flags, no tag);
// - an answer for a process whose parent meanwhile got 0x10 (or is the
//   client) is not used: the process gets the record the creation rules
//   derive from its parent, as if it had been forked now;
// - when that answer gives 0x10, the children forked between the exec and
//   the storing of the answer get their records derived anew from it, and
//   so do their own descendants.
// The kernel programs derive a child's record at the fork itself, before
// the child runs (vundo_observe.bpf.c); these records replace that one
// when the events reach the driver.
#pragma once

#include <cstdint>
#include <string>

#include "platform/NtStatus.h"
#include "vundoFlt/Comm.h"

namespace Process {

NTSTATUS Start();
void Stop();

// The halves of the notification (pids 4 and below are never passed).
// A creation: `ppid` forked `pid` at `when` (CLOCK_MONOTONIC ns; by
// default now); no client is asked.
void OnProcessCreation(uint32_t pid, uint32_t ppid, uint64_t when = UINT64_MAX);
// `pid` now runs `imageFileName` with `commandLine`.
void OnProcessExec(uint32_t pid, uint32_t ppid, const std::u16string& imageFileName,
                   const std::u16string& commandLine);
void OnProcessTerminate(uint32_t pid);

// Asks the client about `pid` and stores its answer while ask `askSerial`
// is still the process's latest (the process runs and has not exec'ed
// again).
NTSTATUS SendProcessCreate(uint32_t pid, uint32_t ppid, const std::u16string& imageFileName,
                           const std::u16string& commandLine, uint64_t askSerial);
NTSTATUS SendProcessTerminate(uint32_t pid);
NTSTATUS OnClientMessage(CommPortContext* portCookie, const uint8_t* inputBuffer,
                         uint32_t inputBufferLength, uint8_t* outputBuffer,
                         uint32_t outputBufferLength, uint32_t* returnOutputBufferLength);

}  // namespace Process
