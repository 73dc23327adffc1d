// Digit tests, booleans and numbers read from text.
//
// The number readers follow the rules of std::stoi, std::stod and
// std::stoul, but call the C conversions underneath them directly so that
// no exception is thrown for an ordinary bad input.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/StringOperation.h"

bool StringOperation::IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool StringOperation::ToBool(const std::string& text) {
  if (text.empty()) return false;
  if (text == "true") return true;
  const std::string lower = ToLowerCopy(text);
  return lower == "true" || lower == "1" || lower == "yes" || lower == "on";
}

bool StringOperation::ParseInt(const std::string& text, int& value, std::string& error) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  if (end == begin) {
    error = "invalid stoi argument";
    return false;
  }
  if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
    error = "stoi argument out of range";
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

bool StringOperation::ParseUInt32(const std::string& text, uint32_t& value) {
  value = 0;
  if (text.find('-') != std::string::npos) return false;

  // The double reading bounds the value: the unsigned long reading alone
  // would accept numbers beyond 32 bits.
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double as_double = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE || as_double > 4294967295.0) return false;

  errno = 0;
  const unsigned long parsed = std::strtoul(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed > UINT32_MAX) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

int64_t StringOperation::ParseNonNegativeInt64(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed <= 0) return 0;
  return parsed;
}
