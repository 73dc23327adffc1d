#include "common/MemoryControlUtils.h"

#include <dlfcn.h>
#include <malloc.h>

#include "log/LogUtils.h"

namespace {

using JemallocControl = int (*)(const char*, void*, size_t*, void*, size_t);

// jemalloc's control call when jemalloc is the process's allocator.
JemallocControl FindJemalloc() {
  static const auto control = reinterpret_cast<JemallocControl>(dlsym(RTLD_DEFAULT, "mallctl"));
  return control;
}

}  // namespace

bool MemoryControlUtils::SetMemoryWorkingSetSize(size_t, size_t) {
  if (const JemallocControl control = FindJemalloc()) {
    // Every arena (MALLCTL_ARENAS_ALL is 4096) gives back its unused pages.
    control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
  } else {
    malloc_trim(0);
  }
  KLOG_INFO_FLUSH("Memory Control Successfully!");
  return true;
}
