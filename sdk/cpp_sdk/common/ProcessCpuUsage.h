// Samples the processor time of one process.
//
// Each reading is the share of all processors that the process used since
// the previous reading (or since Init), in percent: 100 means every
// processor was busy with it the whole time. Times come from /proc; the
// sampling clock is the coarse wall clock, which advances once per kernel
// tick, so two readings within one tick are refused (0.0 and an info line)
// rather than divided by zero.
//
// One thread at a time; the process stays open until another is chosen or
// the sampler is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ProcessInformation.h"

class ProcessCpuUsage {
 public:
  ProcessCpuUsage();

  // Opens process `pid` and takes the first sample. False, with a warning,
  // when it cannot be opened or its times cannot be read.
  bool Init(uint32_t pid);
  // Switches to process `pid` and takes a new first sample; nothing happens
  // for the id already held. On failure the sampler holds no process, but
  // keeps the old id, so asking for that id again changes nothing.
  void ReNewProcessMsg(uint32_t pid);
  // The share since the previous reading; 0.0 without a process.
  double GetCurrentCpuUsageByFloat();
  // The same with exactly two decimals ("12.50"); empty without a process.
  std::string GetCurrentCpuUsage();

 private:
  // Opens `pid` and takes a first sample into the fields.
  bool Open(uint32_t pid);

  uint64_t last_sample_time_ = 0;  // 100-ns units
  uint64_t last_kernel_time_ = 0;  // 100-ns units
  uint64_t last_user_time_ = 0;    // 100-ns units
  uint32_t processor_count_ = 1;
  std::unique_ptr<ProcessInformation> process_;
  uint32_t pid_ = 0;
};
