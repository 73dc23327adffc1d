#include "filter/AcDfa.h"

#include <atomic>
#include <cstring>

#include "filter/AcCompiler.h"

namespace {

constexpr int kHistogramSize = 257;

// Statistics of the whole image. Relaxed atomics: exact when automata are
// built from one thread, never a data race when they are not.
std::atomic<int> g_open_count{0};
std::atomic<unsigned int> g_histogram[kHistogramSize];
bool g_initialised = false;

inline size_t RoundUp8(size_t value) { return (value + 7) & ~size_t{7}; }

}  // namespace

int ac_lib_init() {
  if (g_initialised) return 1;
  g_initialised = true;
  ac_stats_reset();
  return 1;
}

void ac_lib_exit() { g_initialised = false; }

void ac_stats_reset() {
  g_open_count.store(0, std::memory_order_relaxed);
  for (auto& count : g_histogram) count.store(0, std::memory_order_relaxed);
}

void ac_stats_print(ac_printf_fn print) {
  if (!print) return;
  print("\nNo. DFAs = %d.\n", g_open_count.load(std::memory_order_relaxed));
  for (int len = 0; len < kHistogramSize; ++len) {
    print("\tband_len=%d band_count=%u\n", len, g_histogram[len].load(std::memory_order_relaxed));
  }
}

ac_dfa* ac_dfa_open(unsigned int is_nfa) {
  AcCompiler* compiler = ac_compiler_new();
  if (!compiler) {
    ac_log_error("[ac_log]: ac_dfa_open, compiler is NULL, is_nfa: %d.", static_cast<int>(is_nfa));
    return nullptr;
  }
  auto* dfa = static_cast<ac_dfa*>(ac_mem_calloc(1, sizeof(ac_dfa)));
  if (!dfa) {
    ac_compiler_free(compiler);
    return nullptr;
  }
  dfa->is_nfa = is_nfa;
  dfa->longest = -1;
  dfa->all_nocase = 1;
  dfa->compiler = compiler;
  g_open_count.fetch_add(1, std::memory_order_relaxed);
  return dfa;
}

int ac_dfa_pattern_add(ac_dfa* dfa, const void* bytes, int len, uint64_t id, int nocase) {
  if (!dfa) return -1;
  if (!dfa->compiler) {
    ac_log_error("[ac_log]: ac_dfa_pattern_add compiler is NULL.");
    return -1;
  }
  if (ac_compiler_failed(dfa->compiler)) return -1;
  if (ac_compiler_add_pattern(dfa->compiler, bytes, len, id, nocase) != 0) return -1;
  if (!nocase) dfa->all_nocase = 0;
  if (len > dfa->longest) dfa->longest = len;
  return 0;
}

namespace {

// Target of a compiled state for byte b, 0 when none.
inline uint32_t LookupTarget(const ac_state& state, uint8_t b) {
  if (state.len > 2) {
    return (b < state.start || b > state.end) ? 0 : state.trans_table[b - state.start];
  }
  if (state.len == 2 && b == state.end) return state.end_idx;
  if (state.len >= 1 && b == state.start) return state.start_idx;
  return 0;
}

// Opens the state of `node`: its pattern array, failure link and shape.
int OpenState(ac_dfa* dfa, const AcCompiler* c, uint32_t index) {
  const AcNode* node = ac_compiler_node(c, index);
  ac_state& state = dfa->state_array[index];
  state.fail = node->fail;
  if (node->out_count > 0) {
    auto* array = static_cast<ac_pattern_array*>(
        ac_mem_calloc(1, sizeof(ac_pattern_array) + node->out_count * sizeof(ac_pattern*)));
    if (!array) return -1;
    uint32_t walked = 0;
    for (const AcPatternRef* ref = node->out_head; ref && walked < node->out_count;
         ref = ref->next) {
      ac_patterns_of(array)[walked++] = ref->pattern;
    }
    if (walked != node->out_count) {
      ac_log_error("[ac_log]: ac_state_open n_patterns [%d] is error.",
                   static_cast<int>(node->out_count));
    }
    array->n_patterns = static_cast<int32_t>(walked);
    state.pattern_array = array;
  }

  // Bytes the state must answer for: its own, and with is_nfa = 0 those of
  // every state on its failure chain (the failure state's shape already
  // summarises its chain, being opened earlier in breadth-first order).
  uint8_t bytes[3];
  int distinct = 0;
  bool table = node->n_trans > 2;
  uint8_t low = node->low;
  uint8_t high = node->high;
  if (!table) {
    for (int i = 0; i < node->n_trans; ++i) bytes[distinct++] = node->byte[i];
  }
  if (!dfa->is_nfa && index != 0) {
    const ac_state& fail = dfa->state_array[node->fail];
    if (fail.len > 0) {
      if (node->n_trans == 0) {
        low = fail.start;
        high = fail.end;
      } else {
        low = fail.start < low ? fail.start : low;
        high = fail.end > high ? fail.end : high;
      }
    }
    if (fail.len > 2) {
      table = true;
    } else if (!table) {
      const uint8_t fail_bytes[2] = {fail.start, fail.end};
      for (int i = 0; i < fail.len; ++i) {
        bool seen = false;
        for (int k = 0; k < distinct && k < 3; ++k) seen |= bytes[k] == fail_bytes[i];
        if (!seen && distinct < 3) bytes[distinct++] = fail_bytes[i];
      }
      table = distinct > 2;
    }
  }
  if (table) {
    state.len = static_cast<uint16_t>(high - low + 1);
    state.start = low;
    state.end = high;
    return 0;
  }
  if (distinct == 2 && bytes[0] > bytes[1]) {
    const uint8_t swap = bytes[0];
    bytes[0] = bytes[1];
    bytes[1] = swap;
  }
  state.len = static_cast<uint16_t>(distinct);
  state.start = distinct > 0 ? bytes[0] : 0;
  state.end = distinct > 0 ? bytes[distinct - 1] : 0;
  return 0;
}

// True when every transition of `chain` lies inside the bytes `state`
// answers for (its table range, or its one or two explicit bytes).
bool TransitionsInside(const ac_state& chain, const ac_state& state) {
  if (chain.len == 0) return true;
  if (state.len > 2) return chain.start >= state.start && chain.end <= state.end;
  if (chain.len > 2) return false;
  auto answered = [&](uint8_t b) {
    return state.len > 0 && (b == state.start || b == state.end);
  };
  return answered(chain.start) && answered(chain.end);
}

// Writes the state's own transitions, then completes its missing entries from
// the states on its failure chain, nearest first, down to the root. While
// every chain state met so far lies inside the state's range, the failure
// link is moved past it: at search time that state could add nothing.
void FillState(ac_dfa* dfa, const AcCompiler* c, uint32_t index, uint32_t** next_cell,
               std::atomic<unsigned int>* histogram) {
  const AcNode* node = ac_compiler_node(c, index);
  ac_state& state = dfa->state_array[index];
  histogram[state.len].fetch_add(1, std::memory_order_relaxed);
  int missing = 0;
  // A byte whose answer is final: filled, or found empty in a completed table.
  bool settled[256];
  if (state.len > 2) {
    state.trans_table = *next_cell;
    *next_cell += state.len;
    ac_node_for_each(node, [&](uint8_t b, uint32_t target) {
      state.trans_table[b - state.start] = target;
    });
    for (int i = 0; i < state.len; ++i) {
      settled[i] = state.trans_table[i] != 0;
      if (!settled[i]) ++missing;
    }
  } else if (state.len > 0) {
    state.start_idx = ac_node_target(node, state.start);
    state.end_idx = state.len == 2 ? ac_node_target(node, state.end) : state.start_idx;
    missing = (state.start_idx == 0) + (state.len == 2 && state.end_idx == 0);
  }
  if (index == 0 || missing == 0) return;

  int unsettled = missing;
  bool moving = true;
  uint32_t f = state.fail;
  for (;;) {
    const ac_state& chain = dfa->state_array[f];
    if (state.len > 2) {
      for (int i = 0; i < state.len && unsettled > 0; ++i) {
        if (settled[i]) continue;
        const uint8_t b = static_cast<uint8_t>(state.start + i);
        uint32_t target = 0;
        if (chain.len > 2) {
          if (b < chain.start || b > chain.end) continue;
          target = chain.trans_table[b - chain.start];
          settled[i] = true;
          --unsettled;
        } else {
          target = LookupTarget(chain, b);
          if (!target) continue;
          settled[i] = true;
          --unsettled;
        }
        if (target) {
          state.trans_table[i] = target;
          --missing;
        }
      }
    } else {
      if (state.start_idx == 0 && (state.start_idx = LookupTarget(chain, state.start))) {
        --missing;
      }
      if (state.len == 2 && state.end_idx == 0 &&
          (state.end_idx = LookupTarget(chain, state.end))) {
        --missing;
      }
      if (state.len == 1) state.end_idx = state.start_idx;
      unsettled = missing;
    }
    if (moving && TransitionsInside(chain, state)) {
      state.fail = chain.fail;
    } else {
      moving = false;
    }
    if (f == 0 || missing == 0 || (!moving && unsettled == 0)) break;
    f = chain.fail;
  }
}

}  // namespace

int ac_dfa_compile(ac_dfa* dfa) {
  if (!dfa || !dfa->compiler || ac_compiler_failed(dfa->compiler)) return -1;
  AcCompiler* c = dfa->compiler;
  // Whatever fails from here on leaves the automaton for `ac_dfa_close` only.
  ac_compiler_set_failed(c);
  if (ac_compiler_start_trie(c) != 0) return -1;

  // The pattern area. With a case-sensitive pattern every record keeps its
  // bytes; otherwise only the 16-byte heads survive, each copy's bytes being
  // overwritten by the next head (room is left for the last copy's bytes).
  const uint32_t count = ac_compiler_pattern_count(c);
  uint64_t size = 0;
  if (dfa->all_nocase) {
    size = count == 0 ? 0 : uint64_t{16} * count + RoundUp8(static_cast<size_t>(dfa->longest));
  } else {
    for (const AcPatternRef* ref = ac_compiler_patterns(c); ref; ref = ref->next) {
      size += RoundUp8(sizeof(ac_pattern) + ref->pattern->len);
    }
  }
  dfa->pattern_buf_size = size;
  if (size > 0) {
    dfa->pattern_buf = static_cast<uint8_t*>(ac_mem_calloc(1, size));
    if (!dfa->pattern_buf) return -1;
  }
  uint64_t place = 0;
  for (AcPatternRef* ref = ac_compiler_patterns(c); ref; ref = ref->next) {
    const ac_pattern* pattern = ref->pattern;
    const uint64_t record_size = RoundUp8(sizeof(ac_pattern) + pattern->len);
    if (size - place < record_size) return -1;
    auto* copy = reinterpret_cast<ac_pattern*>(dfa->pattern_buf + place);
    memcpy(copy, pattern, sizeof(ac_pattern) + pattern->len);
    ref->pattern = copy;
    if (ac_compiler_insert(c, copy) != 0) return -1;
    place += dfa->all_nocase ? sizeof(ac_pattern) : record_size;
  }
  if (ac_compiler_link(c) != 0) return -1;

  const uint32_t nodes = ac_compiler_node_count(c);
  const uint32_t* order = ac_compiler_bfs_order(c);
  dfa->state_array = static_cast<ac_state*>(ac_mem_calloc(nodes, sizeof(ac_state)));
  if (!dfa->state_array) return -1;
  dfa->states = static_cast<int32_t>(nodes);
  uint64_t cells = 0;
  for (uint32_t i = 0; i < nodes; ++i) {
    const uint32_t index = i == 0 ? 0 : order[i - 1];
    if (OpenState(dfa, c, index) != 0) return -1;
    cells += dfa->state_array[index].len > 2 ? dfa->state_array[index].len : 0;
    if (cells > UINT32_MAX) return -1;
  }
  dfa->trans_nodes = static_cast<uint32_t>(cells);
  if (cells > 0) {
    dfa->trans_cells = static_cast<uint32_t*>(ac_mem_calloc(cells, sizeof(uint32_t)));
    if (!dfa->trans_cells) return -1;
  }
  uint32_t* next_cell = dfa->trans_cells;
  for (uint32_t i = 0; i < nodes; ++i) {
    FillState(dfa, c, i == 0 ? 0 : order[i - 1], &next_cell, g_histogram);
  }

  ac_compiler_free(c);
  dfa->compiler = nullptr;
  return 0;
}

void ac_dfa_close(ac_dfa* dfa) {
  if (!dfa) return;
  ac_compiler_free(dfa->compiler);
  if (dfa->state_array) {
    for (int32_t i = 0; i < dfa->states; ++i) ac_mem_free(dfa->state_array[i].pattern_array);
  }
  ac_mem_free(dfa->state_array);
  ac_mem_free(dfa->trans_cells);
  ac_mem_free(dfa->pattern_buf);
  ac_mem_free(dfa);
  g_open_count.fetch_sub(1, std::memory_order_relaxed);
}
