#include "korva/utf8.h"

#include <cstdint>
#include <cstring>

namespace korva {

namespace {

// The end of the run of ASCII bytes that starts at `i`, eight at a time.
size_t skip_ascii(std::string_view text, size_t i) {
  while (i + 8 <= text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
    i += 8;
  }
  while (i < text.size() && static_cast<uint8_t>(text[i]) < 0x80) ++i;
  return i;
}

// The length of the well-formed sequence at the front of `text`, or 0 when
// it is ill-formed; `valid_prefix` receives the bytes that could still start
// a sequence (at least 1).
size_t sequence_length(std::string_view text, size_t& valid_prefix) {
  const auto lead = static_cast<uint8_t>(text[0]);
  valid_prefix = 1;
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (k >= text.size()) return 0;
    const auto byte = static_cast<uint8_t>(text[k]);
    const bool fits = k == 1 ? byte >= low && byte <= high : (byte & 0xC0) == 0x80;
    if (!fits) return 0;
    valid_prefix = k + 1;
  }
  return length;
}

// Calls `replace(at, bytes)` for each ill-formed sequence of `text`: where
// it starts and the bytes one U+FFFD replaces.
template <typename Replace>
void for_each_ill_formed(std::string_view text, Replace&& replace) {
  size_t i = 0;
  while ((i = skip_ascii(text, i)) < text.size()) {
    size_t valid_prefix;
    const size_t length = sequence_length(text.substr(i), valid_prefix);
    if (length != 0) {
      i += length;
      continue;
    }
    replace(i, valid_prefix);
    i += valid_prefix;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  size_t ignored;
  while ((i = skip_ascii(text, i)) < text.size()) {
    const size_t length = sequence_length(text.substr(i), ignored);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t run_start = 0;  // well-formed bytes not yet copied start here
  for_each_ill_formed(text, [&](size_t at, size_t bytes) {
    out.append(text, run_start, at - run_start);
    out += "\xEF\xBF\xBD";
    run_start = at + bytes;
  });
  out.append(text, run_start, text.size() - run_start);
  return out;
}

size_t utf8_lossy_size(std::string_view text) {
  size_t size = text.size();
  // Each replaced prefix becomes U+FFFD, three bytes.
  for_each_ill_formed(text, [&size](size_t, size_t bytes) { size += 3 - bytes; });
  return size;
}

}  // namespace korva
