#include "filter/AcSerialize.h"

#include <cstring>

#include "filter/AcCompiler.h"
#include "filter/AcStep.h"

namespace {

constexpr uint64_t kHeaderSize = sizeof(ac_dfa);
constexpr uint64_t kStateSize = sizeof(ac_state);

inline uint64_t RoundUp8(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

// Pointer fields hold offsets in the serialised form.
inline void PutOffset(void* field, uint64_t offset) { memcpy(field, &offset, sizeof(offset)); }
inline uint64_t GetOffset(const void* field) {
  uint64_t offset = 0;
  memcpy(&offset, field, sizeof(offset));
  return offset;
}

// [offset, offset + length) lies inside [begin, end).
inline bool Inside(uint64_t offset, uint64_t length, uint64_t begin, uint64_t end) {
  return offset >= begin && offset <= end && end - offset >= length;
}

struct Layout {
  uint64_t cells;
  uint64_t states;
  uint64_t patterns;
  uint64_t arrays;
};

Layout LayoutOf(const ac_dfa* dfa) {
  Layout layout;
  layout.cells = kHeaderSize;
  layout.states = layout.cells + RoundUp8(uint64_t{4} * dfa->trans_nodes);
  layout.patterns = layout.states + kStateSize * static_cast<uint64_t>(dfa->states);
  layout.arrays = layout.patterns + RoundUp8(dfa->pattern_buf_size);
  return layout;
}

// Breadth-first distance of every state from the root over all transitions:
// in a real automaton a state's trie depth. Validates that nothing can lead a
// search to report a match starting before its text or loop on failure links.
int CheckLinks(ac_dfa* dfa) {
  const uint32_t states = static_cast<uint32_t>(dfa->states);
  auto* depth = static_cast<uint32_t*>(ac_mem_calloc(states, sizeof(uint32_t)));
  auto* queue = static_cast<uint32_t*>(ac_mem_calloc(states, sizeof(uint32_t)));
  int result = 0;
  int32_t bad = -1;
  if (!depth || !queue) {
    result = -1;
  } else {
    constexpr uint32_t kUnreached = UINT32_MAX;
    for (uint32_t i = 0; i < states; ++i) depth[i] = kUnreached;
    // Every link must name a state.
    for (uint32_t i = 0; i < states && bad < 0; ++i) {
      const ac_state& st = dfa->state_array[i];
      bool ok = st.fail < states;
      if (st.len > 2) {
        for (uint32_t k = 0; k < st.len && ok; ++k) ok = st.trans_table[k] < states;
      } else if (st.len > 0) {
        ok = ok && st.start_idx < states && (st.len == 1 || st.end_idx < states);
      }
      if (!ok) bad = static_cast<int32_t>(i);
    }
    uint32_t head = 0;
    uint32_t tail = 0;
    depth[0] = 0;
    queue[tail++] = 0;
    while (bad < 0 && head < tail) {
      const uint32_t s = queue[head++];
      const ac_state& st = dfa->state_array[s];
      auto visit = [&](uint32_t target) {
        if (target != 0 && depth[target] == kUnreached) {
          depth[target] = depth[s] + 1;
          queue[tail++] = target;
        }
      };
      if (st.len > 2) {
        for (uint32_t k = 0; k < st.len; ++k) visit(st.trans_table[k]);
      } else if (st.len > 0) {
        visit(st.start_idx);
        if (st.len == 2) visit(st.end_idx);
      }
    }
    for (uint32_t i = 1; i < states && bad < 0; ++i) {
      if (depth[i] == kUnreached) continue;
      const ac_state& st = dfa->state_array[i];
      bool ok = depth[st.fail] < depth[i];
      if (const ac_pattern_array* array = st.pattern_array) {
        for (int32_t k = 0; k < array->n_patterns && ok; ++k) {
          ok = static_cast<uint32_t>(ac_patterns_of(array)[k]->len) <= depth[i];
        }
      }
      if (!ok) bad = static_cast<int32_t>(i);
    }
    // The root is never a match: its patterns could only be empty ones.
    if (bad < 0 && dfa->state_array[0].pattern_array) bad = 0;
  }
  if (bad >= 0) {
    ac_log_error("[FILTER], Deserialize state links failed, state:%d", bad);
    result = -1;
  }
  ac_mem_free(queue);
  ac_mem_free(depth);
  return result;
}

}  // namespace

size_t ac_dfa_serialized_size(const ac_dfa* dfa) {
  if (!ac_dfa_searchable(dfa)) return 0;
  uint64_t size = LayoutOf(dfa).arrays;
  for (int32_t i = 0; i < dfa->states; ++i) {
    if (const ac_pattern_array* array = dfa->state_array[i].pattern_array) {
      size += sizeof(ac_pattern_array) + sizeof(uint64_t) * array->n_patterns;
    }
  }
  return size;
}

uint32_t ac_dfa_serialize(const ac_dfa* dfa, void* buffer, uint32_t size) {
  if (!ac_dfa_searchable(dfa) || !buffer || size < kHeaderSize) return 0;
  const Layout layout = LayoutOf(dfa);
  if (layout.arrays > size) return 0;
  auto* out = static_cast<uint8_t*>(buffer);

  // Bytes that carry no meaning (reserved fields, the build-time fields of
  // the header, padding) are written as zeros, never left as they were.
  ac_dfa header;
  memset(&header, 0, sizeof(header));
  header.is_nfa = dfa->is_nfa;
  header.states = dfa->states;
  header.trans_nodes = dfa->trans_nodes;
  header.pattern_buf_size = dfa->pattern_buf_size;
  PutOffset(&header.pattern_buf, layout.patterns);
  PutOffset(&header.state_array, layout.states);
  PutOffset(&header.trans_cells, dfa->trans_nodes ? layout.cells : 0);
  memcpy(out, &header, sizeof(header));

  memset(out + layout.cells, 0, layout.states - layout.cells);
  if (dfa->trans_nodes) {
    memcpy(out + layout.cells, dfa->trans_cells, uint64_t{4} * dfa->trans_nodes);
  }

  uint64_t array_place = layout.arrays;
  for (int32_t i = 0; i < dfa->states; ++i) {
    ac_state record = dfa->state_array[i];
    const ac_pattern_array* array = record.pattern_array;
    if (record.len > 2) {
      PutOffset(&record.trans_table,
                layout.cells + uint64_t{4} * (record.trans_table - dfa->trans_cells));
    } else {
      PutOffset(&record.trans_table, 0);
    }
    PutOffset(&record.pattern_array, 0);
    if (array) {
      const uint64_t array_size = sizeof(ac_pattern_array) + 8ull * array->n_patterns;
      if (size - array_place < array_size) {
        ac_log_error("[FILTER], Serialize state failed, buf_size[%u] < pattern_array_size[%u]",
                     static_cast<uint32_t>(size - array_place),
                     static_cast<uint32_t>(array_size));
        return 0;
      }
      PutOffset(&record.pattern_array, array_place);
      ac_pattern_array head = {array->n_patterns, 0};
      memcpy(out + array_place, &head, sizeof(head));
      for (int32_t k = 0; k < array->n_patterns; ++k) {
        const auto* pattern = reinterpret_cast<const uint8_t*>(ac_patterns_of(array)[k]);
        const uint64_t offset = layout.patterns + (pattern - dfa->pattern_buf);
        memcpy(out + array_place + sizeof(head) + 8ull * k, &offset, sizeof(offset));
      }
      array_place += array_size;
    }
    memcpy(out + layout.states + kStateSize * i, &record, sizeof(record));
  }

  memset(out + layout.patterns, 0, layout.arrays - layout.patterns);
  if (dfa->pattern_buf_size) {
    memcpy(out + layout.patterns, dfa->pattern_buf, dfa->pattern_buf_size);
  }
  return static_cast<uint32_t>(array_place);
}

int ac_dfa_deserialize(void* buffer, size_t size) {
  if (!buffer || size < kHeaderSize || reinterpret_cast<uintptr_t>(buffer) % 8 != 0) return -1;
  auto* base = static_cast<uint8_t*>(buffer);
  auto* dfa = static_cast<ac_dfa*>(buffer);
  // The parts must lie inside the buffer in the order the serialiser writes
  // them, without overlapping: turning offsets into pointers writes into the
  // buffer, and must never change what was already checked.
  uint64_t cells_end = kHeaderSize;
  if (dfa->trans_nodes > 0) {
    const uint64_t offset = GetOffset(&dfa->trans_cells);
    if (offset == 0 || offset % 4 != 0 ||
        !Inside(offset, uint64_t{4} * dfa->trans_nodes, kHeaderSize, size)) {
      ac_log_error("[FILTER], Deserialize trans_nodes failed, trans_nodes:%u",
                   static_cast<uint32_t>(offset));
      return -1;
    }
    dfa->trans_cells = reinterpret_cast<uint32_t*>(base + offset);
    cells_end = offset + uint64_t{4} * dfa->trans_nodes;
  } else {
    dfa->trans_cells = nullptr;
  }
  const uint64_t cells_begin = dfa->trans_cells ? cells_end - 4ull * dfa->trans_nodes : 0;

  const uint64_t states_offset = GetOffset(&dfa->state_array);
  if (dfa->states < 1 || states_offset == 0 || states_offset % 8 != 0 ||
      !Inside(states_offset, kStateSize * static_cast<uint64_t>(dfa->states), cells_end, size)) {
    ac_log_error("[FILTER], Deserialize states failed, states:%u",
                 static_cast<uint32_t>(states_offset));
    return -1;
  }
  dfa->state_array = reinterpret_cast<ac_state*>(base + states_offset);
  const uint64_t states_end = states_offset + kStateSize * dfa->states;

  const uint64_t patterns_offset = GetOffset(&dfa->pattern_buf);
  if (patterns_offset == 0 || patterns_offset % 8 != 0 ||
      !Inside(patterns_offset, dfa->pattern_buf_size, states_end, size)) {
    ac_log_error("[FILTER], Deserialize pattern_buf failed, pattern_buf:%u",
                 static_cast<uint32_t>(patterns_offset));
    return -1;
  }
  dfa->pattern_buf = base + patterns_offset;
  const uint64_t patterns_end = patterns_offset + dfa->pattern_buf_size;
  dfa->compiler = nullptr;
  dfa->longest = -1;
  dfa->all_nocase = 1;

  uint64_t arrays_end = patterns_end;
  for (int32_t i = 0; i < dfa->states; ++i) {
    ac_state& st = dfa->state_array[i];
    if (st.len > 2) {
      const uint64_t offset = GetOffset(&st.trans_table);
      if (!dfa->trans_cells || offset % 4 != 0 || st.end < st.start ||
          st.end - st.start + 1 != st.len ||
          !Inside(offset, uint64_t{4} * st.len, cells_begin, cells_end)) {
        ac_log_error("[FILTER], Deserialize state trans_table failed, trans_table:%u",
                     static_cast<uint32_t>(offset));
        return -1;
      }
      st.trans_table = reinterpret_cast<uint32_t*>(base + offset);
    } else {
      st.trans_table = nullptr;
    }

    const uint64_t array_offset = GetOffset(&st.pattern_array);
    if (array_offset == 0) continue;
    if (array_offset % 8 != 0 ||
        !Inside(array_offset, sizeof(ac_pattern_array), arrays_end, size)) {
      ac_log_error("[FILTER], Deserialize state pattern_array failed, pattern_array:%u",
                   static_cast<uint32_t>(array_offset));
      return -1;
    }
    auto* array = reinterpret_cast<ac_pattern_array*>(base + array_offset);
    const int32_t n = array->n_patterns;
    const uint64_t array_size = sizeof(ac_pattern_array) + 8ull * static_cast<uint32_t>(n);
    if (n < 0 || !Inside(array_offset, array_size, arrays_end, size)) {
      ac_log_error(
          "[FILTER], Deserialize state pattern_array failed, pattern_array:%u, n_patterns:%u",
          static_cast<uint32_t>(array_offset), static_cast<uint32_t>(n));
      return -1;
    }
    ac_pattern** patterns = ac_patterns_of(array);
    for (int32_t k = 0; k < n; ++k) {
      const uint64_t offset = GetOffset(&patterns[k]);
      // The record (and, when it is verified byte for byte, its bytes) must
      // lie in the pattern area; its address is formed only once it does.
      const bool placed =
          offset % 8 == 0 && Inside(offset, sizeof(ac_pattern), patterns_offset, patterns_end);
      const auto* pattern = placed ? reinterpret_cast<const ac_pattern*>(base + offset) : nullptr;
      const bool ok =
          placed && pattern->len > 0 && pattern->len <= kAcMaxPatternLength &&
          (pattern->nocase ||
           Inside(offset + sizeof(ac_pattern), pattern->len, patterns_offset, patterns_end));
      if (!ok) {
        ac_log_error("[FILTER], Deserialize state pattern failed, patterns[%d]:%u", k,
                     static_cast<uint32_t>(offset));
        return -1;
      }
      patterns[k] = reinterpret_cast<ac_pattern*>(base + offset);
      if (pattern->len > dfa->longest) dfa->longest = pattern->len;
      if (!pattern->nocase) dfa->all_nocase = 0;
    }
    st.pattern_array = array;
    arrays_end = array_offset + array_size;
  }
  return CheckLinks(dfa);
}

int ac_dfa_dump(const ac_dfa* dfa) {
  if (!ac_dfa_searchable(dfa)) return 0;
  ac_log_info("dfa: states=%d trans_nodes=%d pattern_buf_size=%d is_nfa=%d\n", dfa->states,
              static_cast<int>(dfa->trans_nodes), static_cast<int>(dfa->pattern_buf_size),
              static_cast<int>(dfa->is_nfa));
  const uint32_t states = static_cast<uint32_t>(dfa->states);
  for (uint32_t i = 0; i < states; ++i) {
    const ac_state& st = dfa->state_array[i];
    if (st.fail >= states) {
      ac_log_info("len=%d fail=%d: unexpected 'fail'!\n", st.len, static_cast<int>(st.fail));
      return 0;
    }
    if ((st.len == 1 || st.len == 2) && st.start_idx >= states) {
      ac_log_info("len=%d start=%c(idx=%d): unexpected start_idx!\n", st.len, st.start,
                  static_cast<int>(st.start_idx));
      return 0;
    }
    if (st.len == 2 && st.end_idx >= states) {
      ac_log_info("len=%d end=%c(idx=%d): unexpected end_idx!\n", st.len, st.end,
                  static_cast<int>(st.end_idx));
      return 0;
    }
    for (uint32_t k = 0; st.len > 2 && k < st.len; ++k) {
      if (st.trans_table[k] >= states) {
        ac_log_info("len=%d trans=%c(idx=%d): unexpected trans value!\n", st.len,
                    static_cast<int>(st.start + k), static_cast<int>(st.trans_table[k]));
        return 0;
      }
    }
  }
  return 1;
}
