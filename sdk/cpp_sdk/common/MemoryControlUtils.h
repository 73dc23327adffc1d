// Hands memory the process no longer uses back to the system. On Linux the
// working-set sizes have no counterpart: freed heap pages are returned by
// the allocator the process runs on, jemalloc (which the host program
// links) or else glibc's malloc_trim; neither can fail.
#pragma once

#include <cstddef>

class MemoryControlUtils {
 public:
  static bool SetMemoryWorkingSetSize(size_t minimum, size_t maximum);
};
