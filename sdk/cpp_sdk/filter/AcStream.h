// Search of a text that arrives in chunks.
//
// The context carries the automaton state from one chunk to the next, so a
// match that spans chunks is reported in the chunk where it ends, with its
// offset relative to that chunk (negative when it began in an earlier one).
// An automaton with a case-sensitive pattern also needs the last bytes of
// earlier chunks to verify such a match; the context carries those too.
#pragma once

#include <cstdint>

#include "filter/AcDfa.h"

struct ac_stream {
  uint32_t state;
  // Only for automata with a case-sensitive pattern:
  int32_t newest;    // where the newest carried bytes begin
  int32_t count;     // carried bytes held
  int32_t capacity;  // 2 x longest - 2
  // followed by `capacity` carried bytes
};

// A context at the root with no carried bytes, or null. One context serves one
// stream of one automaton; free it with `ac_mem_free`.
ac_stream* ac_stream_open(const ac_dfa* dfa);
// Scans the next chunk: 1 when a callback asked to stop (the stream then
// starts again at the root), else 0.
int ac_stream_search(const ac_dfa* dfa, ac_stream* stream, const void* chunk, int len,
                     void* user_data, ac_match_fn callback);
// Only continues the matches under way from earlier chunks over the head of
// this chunk, up to the first byte that needs the root. `consumed` receives
// how many bytes of the chunk that took (-1 when the context carries no
// bytes). 1 when a callback asked to stop, else 0.
int ac_stream_continue(const ac_dfa* dfa, ac_stream* stream, const void* chunk, int len,
                       void* user_data, ac_match_fn callback, int* consumed);
