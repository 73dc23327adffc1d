// printf-style formatting of log messages, with the bytes and result of
// vsnprintf. The conversions log calls use nearly always (%s, %c, %d, %i,
// %u, %x, %X with no, l, ll or z size, and %%; no flags, width or
// precision) are written directly; any other format, and a result that does
// not fit, is left to vsnprintf.
#pragma once

#include <cstdarg>
#include <cstddef>

class LogMessageFormatter {
 public:
  // Writes the formatted text and a NUL into `out` (`size` > 0 bytes) and
  // answers what vsnprintf(out, size, format, args) answers.
  static int Format(char* out, size_t size, const char* format, va_list args);

 private:
  // The directly written form; -1 when the format needs vsnprintf or the
  // text does not fit.
  static int FormatCommon(char* out, size_t size, const char* format, va_list& args);
};
