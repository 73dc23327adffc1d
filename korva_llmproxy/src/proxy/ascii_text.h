// ASCII text helpers of the proxy's HTTP handling: header names compare
// without regard to ASCII case, and a header value is usable as text when
// it holds only visible ASCII, spaces and tabs.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace korva::ascii {

inline char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return to_lower(x) == to_lower(y);
         });
}

inline bool is_text_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

}  // namespace korva::ascii
