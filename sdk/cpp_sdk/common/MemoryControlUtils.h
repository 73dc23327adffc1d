// Hands memory the process no longer uses back to the system. On Linux the
// working-set sizes have no counterpart: freed heap pages are returned with
// malloc_trim, which cannot fail.
#pragma once

#include <cstddef>

class MemoryControlUtils {
 public:
  static bool SetMemoryWorkingSetSize(size_t minimum, size_t maximum);
};
