// Multi-pattern Aho-Corasick automaton over bytes.
//
// Plain functions over plain records: no exceptions, results 0 / -1 (1 when
// a callback asked to stop), memory from the hooks of `ac_set_hooks`.
// Matching folds the ASCII letters through one table before a byte enters the
// automaton; a pattern added case-sensitive is additionally compared byte for
// byte with the text wherever the automaton reports it.
//
// Calling order: `ac_lib_init` once; per automaton `ac_dfa_open`,
// `ac_dfa_pattern_add` (any number), `ac_dfa_compile`, any number of searches
// (from any number of threads), `ac_dfa_close`.
//
// The header and state records below are also the serialised form
// (AcSerialize.h), with every pointer replaced by an offset from the start
// of the buffer, so their layout is fixed.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef int (*ac_log_fn)(const char* format, va_list args);
typedef void* (*ac_alloc_fn)(size_t size);
typedef void (*ac_free_fn)(void* ptr);

struct ac_hooks {
  ac_log_fn log_error;
  ac_log_fn log_info;
  ac_alloc_fn alloc;
  ac_free_fn free;
};

// One pattern: a 16-byte head followed by its bytes (unfolded).
struct ac_pattern {
  uint64_t id;     // the caller's identifier, reported with every match
  int32_t nocase;  // 1: case-insensitive, 0: verified exactly
  int32_t len;     // number of bytes, 1 or more
};
static_assert(sizeof(ac_pattern) == 16, "serialised layout");

inline const uint8_t* ac_pattern_bytes(const ac_pattern* pattern) {
  return reinterpret_cast<const uint8_t*>(pattern + 1);
}

// The patterns a state reports: those ending exactly there first (in the
// order added), then those of its failure state.
struct ac_pattern_array {
  int32_t n_patterns;
  uint32_t reserved;
  // followed by n_patterns pattern references
};
static_assert(sizeof(ac_pattern_array) == 8, "serialised layout");

inline ac_pattern** ac_patterns_of(ac_pattern_array* array) {
  return reinterpret_cast<ac_pattern**>(array + 1);
}
inline ac_pattern* const* ac_patterns_of(const ac_pattern_array* array) {
  return reinterpret_cast<ac_pattern* const*>(array + 1);
}

// A compiled state. len 0, 1 or 2: that many explicit transitions (start_idx
// for `start`, end_idx for `end`; with len 1 both are equal). len 3 or more:
// a table of len cells for the bytes start..end, cell 0 meaning none.
struct ac_state {
  uint16_t len;
  uint8_t start;
  uint8_t end;
  uint32_t fail;
  uint32_t* trans_table;
  uint32_t start_idx;
  uint32_t end_idx;
  ac_pattern_array* pattern_array;
};
static_assert(sizeof(ac_state) == 32, "serialised layout");

struct AcCompiler;

struct ac_dfa {
  uint32_t is_nfa;            // 1: failure links are followed at search time
  int32_t states;
  uint32_t trans_nodes;       // number of transition cells
  uint32_t reserved;
  uint64_t pattern_buf_size;
  uint8_t* pattern_buf;
  ac_state* state_array;      // index 0 is the root
  uint32_t* trans_cells;      // null when there are none
  AcCompiler* compiler;       // build-time trie; null once compiled
  int32_t longest;            // longest pattern, -1 before any
  int32_t all_nocase;         // 1 while every pattern is case-insensitive
};
static_assert(sizeof(ac_dfa) == 64, "serialised layout");

// Called per match with the match's start offset and length; a result
// greater than 0 stops the search.
typedef int (*ac_match_fn)(void* user_data, uint64_t id, int32_t offset, int32_t len);

// Two texts scanned as one; offsets are relative to the start of `first`.
struct ac_segments_request {
  const void* first;
  int32_t first_len;
  const void* second;
  int32_t second_len;
  void* user_data;
  ac_match_fn callback;
};

typedef int (*ac_printf_fn)(const char* format, ...);

void ac_set_hooks(const ac_hooks* hooks);
int ac_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ac_log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void* ac_mem_alloc(size_t size);
void ac_mem_free(void* ptr);
void* ac_mem_calloc(size_t count, size_t size);

// The folding table: a-z to A-Z, every other byte unchanged. A constant, so
// searches are right even before `ac_lib_init`.
inline constexpr std::array<uint8_t, 256> ac_fold_table = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
  return table;
}();

int ac_lib_init();
void ac_lib_exit();

ac_dfa* ac_dfa_open(unsigned int is_nfa);
int ac_dfa_pattern_add(ac_dfa* dfa, const void* bytes, int len, uint64_t id, int nocase);
int ac_dfa_compile(ac_dfa* dfa);
int ac_dfa_search(const ac_dfa* dfa, const void* text, int len, void* user_data,
                  ac_match_fn callback);
int ac_dfa_search_segments(const ac_dfa* dfa, const ac_segments_request* request);
void ac_dfa_close(ac_dfa* dfa);

// Open automata and, per compiled state length 0..256, how many states of
// that length were filled.
void ac_stats_print(ac_printf_fn print);
void ac_stats_reset();
