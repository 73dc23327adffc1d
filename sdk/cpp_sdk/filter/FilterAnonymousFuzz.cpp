// Robustness fuzzer of the anonymiser: random command lines (built from the
// switch words, quotes, spaces and letters), masked into outputs of the full
// size and of a random smaller size. The output must stay inside its
// capacity, be terminated, and never be longer than the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/FilterAnonymous.h"
#include "filter/FilterHooks.h"
#include "filter/FilterWildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    filter_hooks hooks = {nullptr, nullptr, malloc, free};
    filter_set_hooks(&hooks);
    return filter_anonymous_init() == 0;
  }();
  if (!ready) abort();
  static const char* kPieces[] = {"mysql", " -p", " /p", " -", " /", " p", ":", " password",
                                  "pwd", " /user:", "\"", " ", "x", "Y", "-", "/", "P"};
  FuzzedDataProvider input(data, size);
  std::string text;
  while (input.remaining_bytes() > 1 && text.size() < 512) {
    text += kPieces[input.ConsumeIntegralInRange<size_t>(0, 16)];
  }
  const int len = static_cast<int>(text.size());
  for (int capacity : {len + 1, input.ConsumeIntegralInRange(1, len + 1)}) {
    // Exactly `capacity` bytes, so that any write past it is caught.
    std::vector<char> out(capacity);
    filter_anonymous(out.data(), capacity, text.c_str(), len);
    const void* nul = memchr(out.data(), '\0', capacity);
    if (!nul || static_cast<const char*>(nul) - out.data() > len) abort();
  }
  filter_wildcard_match(text.c_str(), "*p*x*");
  return 0;
}
