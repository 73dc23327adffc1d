// The process table: one 80-byte ProcessRecord per process id, guarded by
// a reader/writer lock of its own. It exists between Start and Stop; while
// stopped every operation answers STATUS_UNSUCCESSFUL. A tag length is
// capped at 64 on every insert, so no reader uses more than the tag bytes.
#pragma once

#include "platform/NtStatus.h"
#include "vundoFlt/DriverMessages.h"

namespace ProcessTree {

using DriverMessages::ProcessRecord;

NTSTATUS Start();
void Stop();
// Inserts `record`, or overwrites all 80 bytes of the one with its id.
NTSTATUS Insert(const ProcessRecord& record);
// Fills `record` with the stored record of `record->pid`.
NTSTATUS Lookup(ProcessRecord* record);
NTSTATUS Delete(const ProcessRecord& record);
// Adds `flags` to the stored record of `pid`, under the lock held
// exclusive.
NTSTATUS SetFlags(uint32_t pid, uint32_t flags);

}  // namespace ProcessTree
