#include "filter/FilterHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/FilterAnonymous.h"
#include "log/LogUtils.h"

namespace {

// Formats a library line; the log adds its own line end.
void FormatLine(char* line, size_t size, const char* format, va_list args) {
  vsnprintf(line, size, format, args);
  size_t len = strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
}

int LogError(const char* format, va_list args) {
  char line[kLogMessageBufferSize];
  FormatLine(line, sizeof(line), format, args);
  KLOG_ERROR("%s", line);
  return 0;
}

int LogInfo(const char* format, va_list args) {
  char line[kLogMessageBufferSize];
  FormatLine(line, sizeof(line), format, args);
  KLOG_INFO("%s", line);
  return 0;
}

void* Allocate(size_t size) { return malloc(size); }
void Release(void* ptr) { free(ptr); }

const filter_hooks kHostHooks = {LogError, LogInfo, Allocate, Release};

}  // namespace

const filter_hooks* filter_host_hooks() { return &kHostHooks; }

int filter_host_init() {
  filter_set_hooks(&kHostHooks);
  return filter_anonymous_init();
}
