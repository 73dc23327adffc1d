#include "log/LogMessageFormatter.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Formats with LogMessageFormatter and with vsnprintf into buffers of `size`
// bytes, first filled with '#', and expects the same result and bytes.
void ExpectAsVsnprintf(size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  std::vector<char> ours(size, '#');
  std::vector<char> libc(size, '#');
  const int our_result = LogMessageFormatter::Format(ours.data(), size, format, args);
  const int libc_result = vsnprintf(libc.data(), size, format, copy);
  va_end(copy);
  va_end(args);
  EXPECT_EQ(our_result, libc_result) << format;
  EXPECT_EQ(std::string(ours.begin(), ours.end()), std::string(libc.begin(), libc.end()))
      << format;
}

TEST(LogMessageFormatterTest, WritesWhatVsnprintfWrites) {
  const char* none = nullptr;
  // Written directly.
  ExpectAsVsnprintf(64, "");
  ExpectAsVsnprintf(64, "no conversions");
  ExpectAsVsnprintf(64, "100%% done%%");
  ExpectAsVsnprintf(64, "%d %i %d %d", 0, -1, INT_MIN, INT_MAX);
  ExpectAsVsnprintf(64, "%u %x %X %x", UINT_MAX, 0xbeefu, 0xbeefu, 0u);
  ExpectAsVsnprintf(128, "%ld %lu %lld %llu %lx", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX,
                    0x1234abcdUL);
  ExpectAsVsnprintf(64, "%zu %zd %zx", SIZE_MAX, static_cast<ssize_t>(-5), static_cast<size_t>(255));
  ExpectAsVsnprintf(64, "[%c%c]", 'a', 'Z');
  ExpectAsVsnprintf(64, "%c|after the NUL", 0);
  ExpectAsVsnprintf(64, "%s|%s|%s", "text", "", none);
  // Left to vsnprintf.
  ExpectAsVsnprintf(64, "%5d|%-3s|%.2f|%hd|%08x|%+d", 42, "a", 1.5, static_cast<short>(7), 255u,
                    3);
  ExpectAsVsnprintf(64, "%p %lc %.3s %*d", static_cast<void*>(&none), L'x', "abcdef", 4, 1);
}

TEST(LogMessageFormatterTest, CutsWhereVsnprintfCuts) {
  ExpectAsVsnprintf(1, "%s", "anything");
  ExpectAsVsnprintf(5, "%s", "hello");
  ExpectAsVsnprintf(6, "%s", "hello");
  ExpectAsVsnprintf(8, "%s and %d", "longer than eight", 12345);
  ExpectAsVsnprintf(4, "literal text");
  ExpectAsVsnprintf(3, "%d", -12345);
}

}  // namespace
