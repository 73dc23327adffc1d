// What the threads of a set of processes have used, from /proc: the time
// each ran (/proc/<pid>/task/<tid>/schedstat) and how often it was switched
// to (voluntary and nonvoluntary switches of its status), so that two
// samples give the processor time and the wake-ups of a window.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ThreadSample {
  pid_t pid = 0;
  std::string name;
  uint64_t run_ns = 0;
  uint64_t switches = 0;
};

// By thread id.
using ActivitySample = std::map<pid_t, ThreadSample>;

// `roots` and every process below them.
std::vector<pid_t> ProcessTree(const std::vector<pid_t>& roots);

// The threads of `pids` as they are now.
ActivitySample SampleThreads(const std::vector<pid_t>& pids);

struct ThreadActivity {
  pid_t pid = 0;
  pid_t tid = 0;
  std::string name;
  double cpu_seconds = 0;
  uint64_t wakeups = 0;
};

// What each thread of `after` did since `before`; a thread started between
// the samples counts from zero.
std::vector<ThreadActivity> ActivityBetween(const ActivitySample& before,
                                            const ActivitySample& after);
