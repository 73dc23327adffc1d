// DNS names are case-insensitive: the proxy lower-cases the ASCII letters
// of every name it matches, and leaves every other byte as it is.
#pragma once

#include <string>

namespace korva::dns {

inline std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace korva::dns
