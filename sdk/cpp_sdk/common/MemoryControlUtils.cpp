#include "common/MemoryControlUtils.h"

#include <malloc.h>

#include "log/LogUtils.h"

bool MemoryControlUtils::SetMemoryWorkingSetSize(size_t, size_t) {
  malloc_trim(0);
  KLOG_INFO_FLUSH("Memory Control Successfully!");
  return true;
}
