#include <cstring>

#include "filter/AcDfa.h"
#include "filter/AcStep.h"

namespace {

// The text seen as one sequence of up to two parts.
struct Text {
  const uint8_t* first;
  int64_t first_len;
  const uint8_t* second;
};

// Compares a case-sensitive pattern with the text at `offset`, which may
// straddle the two parts.
bool Matches(const Text& text, const ac_pattern* pattern, int64_t offset) {
  if (offset < 0) return false;
  const uint8_t* bytes = ac_pattern_bytes(pattern);
  int64_t len = pattern->len;
  if (offset < text.first_len) {
    const int64_t head = text.first_len - offset < len ? text.first_len - offset : len;
    if (memcmp(text.first + offset, bytes, head) != 0) return false;
    bytes += head;
    len -= head;
    offset = 0;
  } else {
    offset -= text.first_len;
  }
  return len == 0 || memcmp(text.second + offset, bytes, len) == 0;
}

// Scans `part` (starting at position `base` of the whole text) from *state;
// returns 1 when the callback asked to stop.
int Scan(const ac_dfa* dfa, const Text& text, const uint8_t* part, int64_t len, int64_t base,
         uint32_t* state, void* user_data, ac_match_fn callback) {
  uint32_t s = *state;
  auto verify = [&](const ac_pattern* pattern, int64_t offset) {
    return Matches(text, pattern, offset);
  };
  for (int64_t i = 0; i < len; ++i) {
    if (ac_step(dfa, &s, ac_fold_table[part[i]]) == kAcStepRoot) continue;
    if (ac_report_state(dfa, s, base + i + 1, verify, user_data, callback)) {
      *state = s;
      return 1;
    }
  }
  *state = s;
  return 0;
}

}  // namespace

int ac_dfa_search(const ac_dfa* dfa, const void* text, int len, void* user_data,
                  ac_match_fn callback) {
  if (!ac_dfa_searchable(dfa) || !text || len <= 0 || !callback) return 0;
  const auto* bytes = static_cast<const uint8_t*>(text);
  const Text whole = {bytes, len, nullptr};
  uint32_t state = 0;
  return Scan(dfa, whole, bytes, len, 0, &state, user_data, callback);
}

int ac_dfa_search_segments(const ac_dfa* dfa, const ac_segments_request* request) {
  if (!request) return -1;
  if (!ac_dfa_searchable(dfa) || !request->callback) return 0;
  const auto* first = static_cast<const uint8_t*>(request->first);
  const auto* second = static_cast<const uint8_t*>(request->second);
  const int64_t first_len = first && request->first_len > 0 ? request->first_len : 0;
  const int64_t second_len = second && request->second_len > 0 ? request->second_len : 0;
  const Text text = {first, first_len, second};
  uint32_t state = 0;
  if (first_len > 0 && Scan(dfa, text, first, first_len, 0, &state, request->user_data,
                            request->callback)) {
    return 1;
  }
  if (second_len > 0 && Scan(dfa, text, second, second_len, first_len, &state,
                             request->user_data, request->callback)) {
    return 1;
  }
  return 0;
}
