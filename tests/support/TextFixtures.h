// Small text helpers for tests: hexadecimal forms and the output of a
// shell command.
#pragma once

#include <stdio.h>

#include <string>

// Two lower-case hexadecimal digits a byte.
inline std::string HexOf(const std::string& bytes) {
  // Not a static local: in an inline function it would be a unique symbol,
  // which keeps a module library that uses it loaded after dlclose.
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

// The bytes of a text of hexadecimal digit pairs.
inline std::string BytesOfHex(const std::string& hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return bytes;
}

// What `command` (run by the shell) writes to its standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t read = 0;
  while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, read);
  pclose(pipe);
  return out;
}
