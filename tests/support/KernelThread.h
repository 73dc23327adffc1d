// A kernel thread's id, for tests that check such threads are left alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ProcessInformation.h"

// The id of some kernel thread, or 0 where none is visible (inside a pid
// namespace).
inline uint32_t SomeKernelThread() {
  for (uint32_t pid : ProcessInformation::AllIds().value_or(std::vector<uint32_t>())) {
    std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
    if (!process) continue;
    std::optional<ProcessInformation::Stat> stat = process->ReadStat();
    if (stat && stat->kernel_thread) return pid;
  }
  return 0;
}
