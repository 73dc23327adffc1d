#include <cstring>

#include "filter/AcDfa.h"

namespace {

ac_hooks g_hooks = {nullptr, nullptr, nullptr, nullptr};

}  // namespace

void ac_set_hooks(const ac_hooks* hooks) {
  g_hooks = hooks ? *hooks : ac_hooks{nullptr, nullptr, nullptr, nullptr};
}

int ac_log_error(const char* format, ...) {
  if (!g_hooks.log_error) return 0;
  va_list args;
  va_start(args, format);
  int result = g_hooks.log_error(format, args);
  va_end(args);
  return result;
}

int ac_log_info(const char* format, ...) {
  if (!g_hooks.log_info) return 0;
  va_list args;
  va_start(args, format);
  int result = g_hooks.log_info(format, args);
  va_end(args);
  return result;
}

void* ac_mem_alloc(size_t size) { return g_hooks.alloc ? g_hooks.alloc(size) : nullptr; }

void ac_mem_free(void* ptr) {
  if (ptr && g_hooks.free) g_hooks.free(ptr);
}

void* ac_mem_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* ptr = ac_mem_alloc(count * size);
  if (ptr) memset(ptr, 0, count * size);
  return ptr;
}
