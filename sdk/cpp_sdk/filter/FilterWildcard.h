// "*" wildcard matching, ASCII letters compared case-insensitively, every
// other byte (or UTF-16 unit) exactly; there is no "?".
//
// After a mismatch only the pattern goes back to the last star, the text is
// never rewound: some texts a backtracking matcher would accept are rejected
// (aaab against *aab).
#pragma once

#include <cstddef>

// 1 match, 0 no match (also for a null text or pattern). An empty text
// matches "" and "*".
int filter_wildcard_match(const char* text, const char* pattern);
// NUL-terminated UTF-16 texts; see `filter_wildcard_match_n`.
int filter_wildcard_match_w(const char16_t* text, const char16_t* pattern);
// Explicit lengths in UTF-16 units; either length 0 gives 0, so an empty text
// matches nothing, not even "*".
int filter_wildcard_match_n(const char16_t* text, size_t text_length, const char16_t* pattern,
                            size_t pattern_length);
// The last unit of buf[0..count) equal to `value`, or null.
const char16_t* filter_wmemrchr(const char16_t* buf, size_t count, char16_t value);
