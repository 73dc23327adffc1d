#include "vexl2auth/RequestIdCounter.h"

namespace RequestIdCounter {

uint32_t Next(std::atomic<uint32_t>& counter) {
  const uint32_t previous = counter.fetch_add(1);
  if (previous == 0xFFFFFFFFu) {
    counter.store(0);
    return 0;
  }
  return previous;
}

std::atomic<uint32_t>& Global() {
  static std::atomic<uint32_t> counter{0};
  return counter;
}

}  // namespace RequestIdCounter
