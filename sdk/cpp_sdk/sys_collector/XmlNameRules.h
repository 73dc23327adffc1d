// Character classes and name matching shared by the XML reader and its path
// queries. Documents are 8-bit text; every byte of 0x80 and above counts as
// a name character, so UTF-8 names pass untouched.
#pragma once

#include <array>
#include <cstring>
#include <string_view>

// Space, tab, CR and LF.
inline bool XmlIsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A-Z, a-z, the underscore and every byte of 0x80 and above.
inline bool XmlIsNameStart(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
}

// The bytes that end a name. Everything else (digits, "-", ".", ":", ...)
// belongs to it.
inline constexpr std::array<bool, 256> kXmlDelimiters = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view(" \t\r\n<>/!&=?'\"[]{}\\")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

inline bool XmlIsDelimiter(char c) { return kXmlDelimiters[static_cast<unsigned char>(c)]; }

// Matches an element or attribute name against a pattern: "*" matches every
// name; ":x" matches a name whose part after its first ":" (the whole name
// when it has none) is "x"; any other pattern must equal the name exactly.
inline bool XmlNameMatches(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  if (pattern[0] == '*' && pattern[1] == '\0') return true;
  if (pattern[0] == ':') {
    const char* colon = std::strchr(name, ':');
    return std::strcmp(pattern + 1, colon != nullptr ? colon + 1 : name) == 0;
  }
  return std::strcmp(pattern, name) == 0;
}
