// One search step of a compiled automaton; internal to the filter library.
#pragma once

#include "filter/AcDfa.h"

enum AcStepKind {
  kAcStepRoot = 0,       // back at the root, nothing to report for this byte
  kAcStepForward = 1,    // moved to a target without consulting the root
  kAcStepFromRoot = 2,   // moved to a target found at the root
};

// Steps from *state on folded byte `b`. With is_nfa = 0 no failure link is
// followed: a missing transition means the root.
inline AcStepKind ac_step(const ac_dfa* dfa, uint32_t* state, uint8_t b) {
  const ac_state* states = dfa->state_array;
  uint32_t s = *state;
  for (;;) {
    const ac_state& st = states[s];
    const uint32_t len = st.len;
    uint32_t target = 0;
    if (len > 2) {
      const uint32_t k = static_cast<uint32_t>(b) - st.start;
      if (k < len) {
        target = st.trans_table[k];
        // A completed table: 0 means no state of the chain continues with b.
        if (!target) break;
        *state = target;
        return s == 0 ? kAcStepFromRoot : kAcStepForward;
      }
    } else if (len == 2 && b == st.end) {
      *state = st.end_idx;
      return s == 0 ? kAcStepFromRoot : kAcStepForward;
    } else if (len != 0 && b == st.start) {
      *state = st.start_idx;
      return s == 0 ? kAcStepFromRoot : kAcStepForward;
    }
    if (!dfa->is_nfa || s == 0) break;
    s = st.fail;
  }
  *state = 0;
  return kAcStepRoot;
}

// A searchable automaton: compiled, or deserialised.
inline bool ac_dfa_searchable(const ac_dfa* dfa) {
  return dfa && !dfa->compiler && dfa->state_array && dfa->states > 0;
}

// Reports the patterns of state `s` for a match ending at `end` (exclusive,
// relative to the caller's origin). `verify(pattern, offset)` decides on
// case-sensitive patterns. Returns 1 when the callback asked to stop.
template <typename Verify>
inline int ac_report_state(const ac_dfa* dfa, uint32_t s, int64_t end, Verify&& verify,
                           void* user_data, ac_match_fn callback) {
  const ac_pattern_array* array = dfa->state_array[s].pattern_array;
  if (!array) return 0;
  ac_pattern* const* patterns = ac_patterns_of(array);
  for (int32_t k = 0; k < array->n_patterns; ++k) {
    const ac_pattern* pattern = patterns[k];
    const int64_t offset = end - pattern->len;
    if (!pattern->nocase && !verify(pattern, offset)) continue;
    if (callback(user_data, pattern->id, static_cast<int32_t>(offset), pattern->len) > 0) {
      return 1;
    }
  }
  return 0;
}
