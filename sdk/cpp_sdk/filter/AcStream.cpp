#include "filter/AcStream.h"

#include <algorithm>
#include <cstring>

#include "filter/AcStep.h"

namespace {

inline bool CarriesBytes(const ac_dfa* dfa) { return !dfa->all_nocase; }

inline uint8_t* Carried(ac_stream* stream) { return reinterpret_cast<uint8_t*>(stream + 1); }

void Reset(const ac_dfa* dfa, ac_stream* stream) {
  stream->state = 0;
  if (CarriesBytes(dfa)) stream->newest = stream->count = 0;
}

// Appends n bytes (n <= capacity / 2). When they do not fit, only the last
// half of the capacity is kept: no match reaches further back than that.
void Append(ac_stream* stream, const uint8_t* bytes, int32_t n) {
  const int32_t half = stream->capacity / 2;
  if (stream->count + n > stream->capacity && stream->count > half) {
    memmove(Carried(stream), Carried(stream) + stream->count - half, half);
    stream->count = half;
  }
  n = std::min(n, stream->capacity - stream->count);
  stream->newest = stream->count;
  memcpy(Carried(stream) + stream->count, bytes, n);
  stream->count += n;
}

// Compares a case-sensitive pattern with the stream at `offset` relative to
// the chunk; bytes before the chunk come from the carried bytes that precede
// the chunk's own (which begin at `newest`).
bool Matches(ac_stream* stream, bool carried, const uint8_t* chunk, const ac_pattern* pattern,
             int64_t offset) {
  const uint8_t* bytes = ac_pattern_bytes(pattern);
  int64_t len = pattern->len;
  if (offset < 0) {
    const int64_t before = carried ? stream->newest : 0;
    if (-offset > before) return false;
    const int64_t head = std::min(-offset, len);
    if (memcmp(Carried(stream) + before + offset, bytes, head) != 0) return false;
    bytes += head;
    len -= head;
    offset = 0;
  }
  return len == 0 || memcmp(chunk + offset, bytes, len) == 0;
}

// Step 1: the continuation over the head of the chunk. Returns 1 when
// stopped by the callback; `consumed` as for `ac_stream_continue`.
int Continue(const ac_dfa* dfa, ac_stream* stream, const uint8_t* chunk, int32_t len,
             void* user_data, ac_match_fn callback, int32_t* consumed) {
  const int32_t head = std::min(len, stream->capacity / 2);
  Append(stream, chunk, head);
  auto verify = [&](const ac_pattern* pattern, int64_t offset) {
    return Matches(stream, true, chunk, pattern, offset);
  };
  uint32_t s = stream->state;
  for (int32_t i = 0; i < head; ++i) {
    // Continued matches follow failure links but never the root: from the
    // root on, every match starts inside this chunk.
    if (ac_step(dfa, &s, ac_fold_table[chunk[i]]) != kAcStepForward) {
      Reset(dfa, stream);
      *consumed = i;
      return 0;
    }
    if (ac_report_state(dfa, s, i + 1, verify, user_data, callback)) {
      Reset(dfa, stream);
      *consumed = i + 1;
      return 1;
    }
  }
  stream->state = s;
  *consumed = head;
  return 0;
}

}  // namespace

ac_stream* ac_stream_open(const ac_dfa* dfa) {
  if (!ac_dfa_searchable(dfa)) return nullptr;
  if (!CarriesBytes(dfa)) {
    return static_cast<ac_stream*>(ac_mem_calloc(1, sizeof(uint32_t)));
  }
  const int32_t capacity = dfa->longest > 1 ? 2 * dfa->longest - 2 : 0;
  auto* stream = static_cast<ac_stream*>(ac_mem_calloc(1, sizeof(ac_stream) + capacity));
  if (stream) stream->capacity = capacity;
  return stream;
}

int ac_stream_continue(const ac_dfa* dfa, ac_stream* stream, const void* chunk, int len,
                       void* user_data, ac_match_fn callback, int* consumed) {
  if (!consumed) return 0;
  *consumed = 0;
  if (!ac_dfa_searchable(dfa) || !stream || !callback || !chunk || len <= 0) return 0;
  if (!CarriesBytes(dfa)) {
    *consumed = -1;
    return 0;
  }
  if (stream->state == 0 || stream->capacity == 0) return 0;
  return Continue(dfa, stream, static_cast<const uint8_t*>(chunk), len, user_data, callback,
                  consumed);
}

int ac_stream_search(const ac_dfa* dfa, ac_stream* stream, const void* chunk, int len,
                     void* user_data, ac_match_fn callback) {
  if (!ac_dfa_searchable(dfa) || !stream || !callback || !chunk || len <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(chunk);
  const bool carries = CarriesBytes(dfa) && stream->capacity > 0;
  int32_t from = 0;  // first byte left for the ordinary scan
  // Whether the carried bytes end with this chunk's bytes[0..from).
  bool continued = false;
  if (carries && stream->state != 0) {
    if (Continue(dfa, stream, bytes, len, user_data, callback, &from)) return 1;
    continued = stream->count > 0;
  }

  auto verify = [&](const ac_pattern* pattern, int64_t offset) {
    return Matches(stream, continued, bytes, pattern, offset);
  };
  uint32_t s = stream->state;
  for (int32_t i = from; i < len; ++i) {
    if (ac_step(dfa, &s, ac_fold_table[bytes[i]]) == kAcStepRoot) continue;
    if (ac_report_state(dfa, s, i + 1, verify, user_data, callback)) {
      Reset(dfa, stream);
      return 1;
    }
  }
  stream->state = s;
  if (carries) {
    if (s == 0) {
      stream->newest = stream->count = 0;
    } else {
      const int32_t start = std::max(continued ? from : 0, len - stream->capacity / 2);
      if (start < len) Append(stream, bytes + start, len - start);
    }
  }
  return 0;
}
