#include "log/LogMessageFormatter.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

enum class ArgSize { kInt, kLong, kLongLong, kSize };

// Writes `value` in `base` (10 or 16) ending just before `end`; answers
// where the digits start.
char* WriteDigits(unsigned long long value, unsigned base, bool upper, char* end) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--end = digits[value % base];
    value /= base;
  } while (value != 0);
  return end;
}

long long SignedArg(ArgSize size, va_list& args) {
  switch (size) {
    case ArgSize::kLong:
      return va_arg(args, long);
    case ArgSize::kLongLong:
      return va_arg(args, long long);
    case ArgSize::kSize:
      return va_arg(args, ssize_t);
    case ArgSize::kInt:
      break;
  }
  return va_arg(args, int);
}

unsigned long long UnsignedArg(ArgSize size, va_list& args) {
  switch (size) {
    case ArgSize::kLong:
      return va_arg(args, unsigned long);
    case ArgSize::kLongLong:
      return va_arg(args, unsigned long long);
    case ArgSize::kSize:
      return va_arg(args, size_t);
    case ArgSize::kInt:
      break;
  }
  return va_arg(args, unsigned);
}

}  // namespace

int LogMessageFormatter::Format(char* out, size_t size, const char* format, va_list args) {
  va_list common;
  va_copy(common, args);
  const int length = FormatCommon(out, size, format, common);
  va_end(common);
  return length >= 0 ? length : vsnprintf(out, size, format, args);
}

int LogMessageFormatter::FormatCommon(char* out, size_t size, const char* format,
                                      va_list& args) {
  char* p = out;
  // The last byte is the NUL's.
  char* const end = out + size - 1;
  const char* f = format;
  for (;;) {
    const char* percent = strchrnul(f, '%');
    const size_t literal = static_cast<size_t>(percent - f);
    if (literal > static_cast<size_t>(end - p)) return -1;
    memcpy(p, f, literal);
    p += literal;
    if (*percent == '\0') break;
    f = percent + 1;

    ArgSize arg_size = ArgSize::kInt;
    if (*f == 'l') {
      ++f;
      arg_size = ArgSize::kLong;
      if (*f == 'l') {
        ++f;
        arg_size = ArgSize::kLongLong;
      }
    } else if (*f == 'z') {
      ++f;
      arg_size = ArgSize::kSize;
    }

    // Room for any number: 20 digits and a sign.
    char number[24];
    char* const number_end = number + sizeof(number);
    const char* text;
    size_t text_length;
    const char conversion = *f++;
    switch (conversion) {
      case 's':
        if (arg_size != ArgSize::kInt) return -1;
        text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        text_length = strlen(text);
        break;
      case 'c':
        if (arg_size != ArgSize::kInt) return -1;
        number[0] = static_cast<char>(va_arg(args, int));
        text = number;
        text_length = 1;
        break;
      case '%':
        if (arg_size != ArgSize::kInt) return -1;
        text = "%";
        text_length = 1;
        break;
      case 'd':
      case 'i': {
        const long long value = SignedArg(arg_size, args);
        // The magnitude, also of the lowest value.
        const unsigned long long magnitude =
            value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                      : static_cast<unsigned long long>(value);
        char* start = WriteDigits(magnitude, 10, false, number_end);
        if (value < 0) *--start = '-';
        text = start;
        text_length = static_cast<size_t>(number_end - start);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const char* start = WriteDigits(UnsignedArg(arg_size, args), conversion == 'u' ? 10 : 16,
                                        conversion == 'X', number_end);
        text = start;
        text_length = static_cast<size_t>(number_end - start);
        break;
      }
      default:
        return -1;
    }
    if (text_length > static_cast<size_t>(end - p)) return -1;
    memcpy(p, text, text_length);
    p += text_length;
  }
  *p = '\0';
  return static_cast<int>(p - out);
}
