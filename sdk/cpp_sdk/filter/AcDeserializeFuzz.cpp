// Robustness fuzzer of the serialised automaton: a valid form with bytes
// overwritten at fuzzer-chosen places, or plain fuzzer bytes, is handed to
// `ac_dfa_deserialize`; whatever it accepts must be searchable (whole,
// two segments, stream) and checkable without reading outside the buffer or
// looping. The sanitizers report any stray read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/AcSerialize.h"
#include "filter/AcStream.h"
#include "filter/FilterHooks.h"

namespace {

constexpr char kText[] = "uShers his hex zzz xy HERS she";
constexpr int kTextLen = sizeof(kText) - 1;
constexpr int kChunk = 4;

// Callers use offsets as positions: a match lies inside the text searched.
int CheckWhole(void*, uint64_t, int32_t offset, int32_t len) {
  if (offset < 0 || len < 1 || offset + len > kTextLen) abort();
  return 0;
}

// A streamed match ends inside its chunk.
int CheckChunk(void*, uint64_t, int32_t offset, int32_t len) {
  if (len < 1 || offset + len < 1 || offset + len > kChunk) abort();
  return 0;
}

// A valid form of a small automaton with case-sensitive patterns.
std::vector<uint8_t> ValidForm(unsigned is_nfa) {
  ac_dfa* dfa = ac_dfa_open(is_nfa);
  const char* patterns[] = {"he", "She", "his", "hers", "x", "y", "zz", "Hex"};
  for (uint64_t id = 0; id < 8; ++id) {
    ac_dfa_pattern_add(dfa, patterns[id], static_cast<int>(strlen(patterns[id])), id, id % 3);
  }
  ac_dfa_compile(dfa);
  std::vector<uint8_t> form(ac_dfa_serialized_size(dfa));
  ac_dfa_serialize(dfa, form.data(), static_cast<uint32_t>(form.size()));
  ac_dfa_close(dfa);
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> kForms[2] = {
      [] {
        filter_hooks hooks = {nullptr, nullptr, malloc, free};
        filter_set_hooks(&hooks);
        return ValidForm(0);
      }(),
      ValidForm(1)};
  FuzzedDataProvider input(data, size);
  std::vector<uint8_t> bytes;
  if (input.ConsumeBool()) {
    bytes = kForms[input.ConsumeBool() ? 1 : 0];
    const int edits = input.ConsumeIntegralInRange(1, 8);
    for (int i = 0; i < edits && !bytes.empty(); ++i) {
      const size_t at = input.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1);
      bytes[at] = input.ConsumeIntegral<uint8_t>();
    }
    bytes.resize(bytes.size() - input.ConsumeIntegralInRange<size_t>(0, 16));
  } else {
    const std::string rest = input.ConsumeRemainingBytesAsString();
    bytes.assign(rest.begin(), rest.end());
  }
  // Exactly `bytes.size()` bytes of aligned storage, so that any read past
  // the end is caught.
  const size_t form_size = bytes.size();
  auto* form = static_cast<uint8_t*>(aligned_alloc(8, form_size ? (form_size + 7) & ~size_t{7} : 8));
  if (!form) return 0;
  if (form_size) memcpy(form, bytes.data(), form_size);
  if (ac_dfa_deserialize(form, form_size) == 0) {
    const auto* dfa = reinterpret_cast<const ac_dfa*>(form);
    ac_dfa_search(dfa, kText, kTextLen, nullptr, CheckWhole);
    ac_segments_request request = {kText, 5, kText + 5, kTextLen - 5, nullptr, CheckWhole};
    ac_dfa_search_segments(dfa, &request);
    ac_dfa_dump(dfa);
    if (ac_stream* stream = ac_stream_open(dfa)) {
      for (int at = 0; at + kChunk <= kTextLen; at += kChunk) {
        ac_stream_search(dfa, stream, kText + at, kChunk, nullptr, CheckChunk);
      }
      ac_mem_free(stream);
    }
  }
  free(form);
  return 0;
}
