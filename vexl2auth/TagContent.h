// The 4 bytes after the EtherType in the library's authorisation tag: the
// mark the access gateway recognises, shared with it as a setting.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace TagContent {

using Bytes = std::array<uint8_t, 4>;
constexpr Bytes kDefault = {0x00, 0x02, 0xFF, 0xFF};

// <state>/vexl2auth/tag_content: 8 hex digits (a trailing newline allowed).
std::string Path();

// The setting's bytes. The default stands when the file is missing, and
// also when it is not a regular file owned by root that neither group nor
// others may write, or does not hold 8 hex digits: a mark that anyone could
// have set is not trusted.
Bytes Read();

}  // namespace TagContent
