// The filter registration that owns the two ports. On Linux it is the
// ports folder <run>/ports (0700): registering makes it, and fails when it
// cannot be made or is not a private folder of ours.
#pragma once

#include "platform/NtStatus.h"

struct DriverObject;

namespace Filter {

// Non-null while registered.
extern void* g_filterHandle;

NTSTATUS Start(DriverObject* driverObject);
void Stop();

}  // namespace Filter
