#include "platform/ThreadName.h"

#include <pthread.h>

#include <cstring>
#include <string>

void SetCurrentThreadName(const char* name) {
  // Longer names are refused outright; keep their first 15 bytes.
  pthread_setname_np(pthread_self(), std::string(name, strnlen(name, 15)).c_str());
}
