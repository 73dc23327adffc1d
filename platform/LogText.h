// Outside text made safe for a log line: control characters (C0 but tab,
// DEL, and the C1 range as UTF-8) are written as escapes, so a name or
// value taken from a peer cannot end the line, forge another, or drive the
// terminal that shows the log. Every other byte stays as it is.
#pragma once

#include <string>
#include <string_view>

class LogText {
 public:
  // "\x0d" for a C0 byte or DEL, "\u0085" for a C1 character.
  static std::string Escaped(std::string_view text);
};
