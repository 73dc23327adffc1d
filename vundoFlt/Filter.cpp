#include "vundoFlt/Filter.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CommPortWire.h"
#include "platform/RuntimeFolders.h"
#include "vundoFlt/DriverTrace.h"

namespace Filter {

void* g_filterHandle = nullptr;

namespace {

// The registration's identity; its address is the handle.
int g_registration;

NTSTATUS MakePortsFolder() {
  if (RuntimeFolders::EnsureRunDir().empty()) return STATUS_ACCESS_DENIED;
  const std::string folder = comm_port_wire::PortsFolder();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return STATUS_ACCESS_DENIED;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return STATUS_ACCESS_DENIED;
  }
  // An existing folder of ours is made private again.
  if ((st.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
    return STATUS_ACCESS_DENIED;
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS Start(DriverObject* driverObject) {
  const NTSTATUS status = MakePortsFolder();
  if (NT_SUCCESS(status)) g_filterHandle = &g_registration;
  DriverTrace::Event("Filter", "Start",
                     {TraceProvider::Hex64("driverObject", DriverTrace::Ptr(driverObject)),
                      TraceProvider::Hex64("g_filterHandle", DriverTrace::Ptr(g_filterHandle)),
                      TraceProvider::Status("status", status)});
  return status;
}

void Stop() {
  DriverTrace::Event("Filter", "Stop",
                     {TraceProvider::Hex64("g_filterHandle", DriverTrace::Ptr(g_filterHandle))});
  g_filterHandle = nullptr;
}

}  // namespace Filter
