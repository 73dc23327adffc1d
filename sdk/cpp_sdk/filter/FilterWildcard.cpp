#include "filter/FilterWildcard.h"

namespace {

template <typename Unit>
inline Unit Fold(Unit unit) {
  return (unit >= 'a' && unit <= 'z') ? static_cast<Unit>(unit - 32) : unit;
}

// The matching loop over two sequences read through `at`, which gives 0 at
// (and past) the end.
template <typename Unit, typename TextAt, typename PatternAt>
int Match(TextAt text_at, PatternAt pattern_at) {
  size_t t = 0;
  size_t p = 0;
  bool have_star = false;
  size_t after_star = 0;
  for (;;) {
    const Unit tc = Fold<Unit>(text_at(t));
    const Unit pc = Fold<Unit>(pattern_at(p));
    if (tc == 0) {
      while (pattern_at(p) == '*') ++p;
      return pattern_at(p) == 0 ? 1 : 0;
    }
    if (tc == pc) {
      ++t;
      ++p;
      continue;
    }
    if (pc == '*') {
      ++p;
      have_star = true;
      after_star = p;
      if (pattern_at(p) == 0) return 1;
      continue;
    }
    if (!have_star) return 0;
    if (p != after_star) {
      p = after_star;
      if (tc == Fold<Unit>(pattern_at(p))) ++p;
    }
    ++t;
  }
}

}  // namespace

int filter_wildcard_match(const char* text, const char* pattern) {
  if (!text || !pattern) return 0;
  // Positions never pass a NUL: the loop stops at the text's, and the pattern
  // only advances over units that equal a text unit or are '*'.
  return Match<unsigned char>([&](size_t i) { return static_cast<unsigned char>(text[i]); },
                              [&](size_t i) { return static_cast<unsigned char>(pattern[i]); });
}

int filter_wildcard_match_n(const char16_t* text, size_t text_length, const char16_t* pattern,
                            size_t pattern_length) {
  if (!text || !pattern || text_length == 0 || pattern_length == 0) return 0;
  return Match<char16_t>(
      [&](size_t i) { return i < text_length ? text[i] : char16_t{0}; },
      [&](size_t i) { return i < pattern_length ? pattern[i] : char16_t{0}; });
}

int filter_wildcard_match_w(const char16_t* text, const char16_t* pattern) {
  if (!text || !pattern) return 0;
  size_t text_length = 0;
  while (text[text_length]) ++text_length;
  size_t pattern_length = 0;
  while (pattern[pattern_length]) ++pattern_length;
  return filter_wildcard_match_n(text, text_length, pattern, pattern_length);
}

const char16_t* filter_wmemrchr(const char16_t* buf, size_t count, char16_t value) {
  if (!buf) return nullptr;
  while (count > 0) {
    --count;
    if (buf[count] == value) return buf + count;
  }
  return nullptr;
}
