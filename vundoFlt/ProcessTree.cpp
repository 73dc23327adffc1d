#include "vundoFlt/ProcessTree.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/KernelMirror.h"

namespace ProcessTree {

namespace {

std::shared_mutex g_lock;
bool g_started = false;
std::map<uint32_t, ProcessRecord> g_table;

}  // namespace

NTSTATUS Start() {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("ProcessTree", "Start", &status);
  std::unique_lock<std::shared_mutex> lock(g_lock);
  if (!g_started) {
    g_table.clear();
    g_started = true;
    DriverTrace::Event("ProcessTree", "Start");
  }
  return status;
}

void Stop() {
  std::unique_lock<std::shared_mutex> lock(g_lock);
  if (!g_started) return;
  g_table.clear();
  g_started = false;
  DriverTrace::Event("ProcessTree", "Stop");
}

NTSTATUS Insert(const ProcessRecord& record) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("ProcessTree", "Insert", &status);
  ProcessRecord stored = record;
  stored.tagLength = std::min(stored.tagLength, DriverMessages::kTagCapacity);
  {
    std::unique_lock<std::shared_mutex> lock(g_lock);
    if (!g_started) {
      status = STATUS_UNSUCCESSFUL;
      return status;
    }
    g_table[stored.pid] = stored;
  }
  KernelMirror::Process(stored);
  DriverTrace::Event("ProcessTree", "Insert",
                     {TraceProvider::Unsigned("rule.pid", stored.pid),
                      TraceProvider::Hex32("flags", stored.flags)});
  return status;
}

NTSTATUS Lookup(ProcessRecord* record) {
  std::shared_lock<std::shared_mutex> lock(g_lock);
  if (!g_started) return STATUS_UNSUCCESSFUL;
  auto it = g_table.find(record->pid);
  if (it == g_table.end()) return STATUS_NOT_FOUND;
  *record = it->second;
  return STATUS_SUCCESS;
}

NTSTATUS Delete(const ProcessRecord& record) {
  size_t deleted;
  {
    std::unique_lock<std::shared_mutex> lock(g_lock);
    if (!g_started) return STATUS_UNSUCCESSFUL;
    deleted = g_table.erase(record.pid);
  }
  if (deleted) KernelMirror::Process(ProcessRecord{record.pid, 0, 0, 0, {}});
  DriverTrace::Event("ProcessTree", "Delete",
                     {TraceProvider::Unsigned("rule.pid", record.pid),
                      TraceProvider::Unsigned("deleted", deleted)});
  return deleted ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

NTSTATUS SetFlags(uint32_t pid, uint32_t flags) {
  std::unique_lock<std::shared_mutex> lock(g_lock);
  if (!g_started) return STATUS_UNSUCCESSFUL;
  auto it = g_table.find(pid);
  if (it == g_table.end()) return STATUS_NOT_FOUND;
  it->second.flags |= flags;
  KernelMirror::Process(it->second);
  return STATUS_SUCCESS;
}

}  // namespace ProcessTree
