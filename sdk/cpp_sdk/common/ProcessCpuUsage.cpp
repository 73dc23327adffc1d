#include "common/ProcessCpuUsage.h"

#include <sys/sysinfo.h>
#include <time.h>

#include <cstdio>

#include "log/LogUtils.h"
#include "platform/FileTime.h"
#include "platform/LastError.h"

namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;  // 100-ns units

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

// The wall clock at kernel-tick resolution, as a file time.
uint64_t CoarseSystemTime() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return kFileTimeUnixEpoch + static_cast<uint64_t>(now.tv_sec) * kUnitsPerSecond +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

uint64_t TicksToUnits(uint64_t ticks) {
  return ticks * kUnitsPerSecond / ProcessInformation::TicksPerSecond();
}

}  // namespace

ProcessCpuUsage::ProcessCpuUsage() {
  const int processors = get_nprocs();
  processor_count_ = processors > 0 ? static_cast<uint32_t>(processors) : 1;
}

bool ProcessCpuUsage::Open(uint32_t pid) {
  last_sample_time_ = CoarseSystemTime();
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  std::optional<ProcessInformation::Stat> stat;
  if (process) stat = process->ReadStat();
  if (!stat) {
    KLOG_WARN("processCpuUsage OpenProcess fail pid is %lu, err=%lu.", AsUlong(pid),
              AsUlong(GetLastError()));
    return false;
  }
  process_ = std::move(process);
  pid_ = pid;
  last_kernel_time_ = TicksToUnits(stat->kernel_ticks);
  last_user_time_ = TicksToUnits(stat->user_ticks);
  return true;
}

bool ProcessCpuUsage::Init(uint32_t pid) { return Open(pid); }

void ProcessCpuUsage::ReNewProcessMsg(uint32_t pid) {
  if (pid == pid_) return;
  process_.reset();
  Open(pid);
}

double ProcessCpuUsage::GetCurrentCpuUsageByFloat() {
  if (!process_) return 0.0;
  const uint64_t now = CoarseSystemTime();
  std::optional<ProcessInformation::Stat> stat = process_->ReadStat();
  const uint64_t kernel = stat ? TicksToUnits(stat->kernel_ticks) : last_kernel_time_;
  const uint64_t user = stat ? TicksToUnits(stat->user_ticks) : last_user_time_;
  const uint64_t elapsed = now - last_sample_time_;
  if (elapsed == 0) {
    KLOG_INFO("GetCurrentCpuUsage: Continuous requests over a short period of time");
    return 0.0;
  }
  const uint64_t busy = kernel + user - last_kernel_time_ - last_user_time_;
  last_sample_time_ = now;
  last_kernel_time_ = kernel;
  last_user_time_ = user;
  return static_cast<double>(busy) / static_cast<double>(elapsed) / processor_count_ * 100.0;
}

std::string ProcessCpuUsage::GetCurrentCpuUsage() {
  if (!process_) return std::string();
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f", GetCurrentCpuUsageByFloat());
  return text;
}
