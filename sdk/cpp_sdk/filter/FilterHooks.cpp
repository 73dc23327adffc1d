#include "filter/FilterHooks.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "filter/AcDfa.h"
#include "filter/BmSearch.h"

namespace {

filter_hooks g_hooks = {nullptr, nullptr, nullptr, nullptr};
// Relaxed atomics: the counts are exact when one thread uses the library,
// and never a data race when several do.
std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_frees{0};

}  // namespace

void filter_set_hooks(const filter_hooks* hooks) {
  g_hooks = hooks ? *hooks : filter_hooks{nullptr, nullptr, nullptr, nullptr};
  bm_set_hooks(filter_mem_calloc, filter_mem_free);
  ac_hooks ac = {g_hooks.log_error, g_hooks.log_info, filter_mem_calloc, filter_mem_free};
  ac_set_hooks(&ac);
}

int filter_log_error(const char* format, ...) {
  if (!g_hooks.log_error) return 0;
  va_list args;
  va_start(args, format);
  int result = g_hooks.log_error(format, args);
  va_end(args);
  return result;
}

int filter_log_info(const char* format, ...) {
  if (!g_hooks.log_info) return 0;
  va_list args;
  va_start(args, format);
  int result = g_hooks.log_info(format, args);
  va_end(args);
  return result;
}

void* filter_mem_alloc(size_t size) {
  if (!g_hooks.alloc || size == 0) return nullptr;
  void* ptr = g_hooks.alloc(size);
  // Only blocks handed out are counted: a refused allocation is no leak.
  if (ptr) g_allocs.fetch_add(1, std::memory_order_relaxed);
  return ptr;
}

void* filter_mem_calloc(size_t size) {
  void* ptr = filter_mem_alloc(size);
  if (ptr) memset(ptr, 0, size);
  return ptr;
}

void filter_mem_free(void* ptr) {
  if (!ptr || !g_hooks.free) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  g_hooks.free(ptr);
}

int filter_mem_check() {
  uint64_t allocs = g_allocs.exchange(0, std::memory_order_relaxed);
  uint64_t frees = g_frees.exchange(0, std::memory_order_relaxed);
  if (allocs == frees) return 0;
  filter_log_error("Mem error: mem leak, malloc: %llu, free: %llu\r\n",
                   static_cast<unsigned long long>(allocs), static_cast<unsigned long long>(frees));
  return -1;
}
