// Processor time of running processes, from /proc.
#pragma once

#include <sys/types.h>

// The user and system time that `root` and every process below it have
// used so far, in seconds; negative when `root` is gone.
double ProcessTreeCpuSeconds(pid_t root);
