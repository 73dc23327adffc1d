// UTF-8 checks for texts that arrive from outside.
#pragma once

#include <string>
#include <string_view>

namespace korva {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated, over-long or surrogate sequences, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed sequence (its longest valid-looking prefix, at
// least one byte) replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// The size of to_utf8_lossy(text), without building it.
size_t utf8_lossy_size(std::string_view text);

}  // namespace korva
