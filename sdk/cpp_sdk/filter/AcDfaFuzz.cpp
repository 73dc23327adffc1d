// Differential fuzzer of the multi-pattern automaton: random patterns (some
// case-sensitive) and a random text over a small alphabet; every way of
// searching must report exactly what a brute-force search reports: a whole
// search in both modes, two segments, a serialised copy, and a stream fed in
// random chunk sizes. Afterwards no allocation may be left.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter/AcSerialize.h"
#include "filter/AcStream.h"
#include "filter/FilterHooks.h"
#include "support/NaiveMatches.h"

namespace {

struct Reports {
  int64_t base = 0;
  std::vector<NaiveReport> list;
};

int Collect(void* user_data, uint64_t id, int32_t offset, int32_t len) {
  auto* reports = static_cast<Reports*>(user_data);
  reports->list.emplace_back(id, static_cast<int32_t>(reports->base + offset), len);
  return 0;
}

std::string Mapped(const std::string& bytes) {
  static const char kAlphabet[] = {'a', 'b', 'c', 'A', 'B', '-', '\0', '\xe1'};
  std::string out = bytes;
  for (auto& c : out) c = kAlphabet[static_cast<uint8_t>(c) % sizeof(kAlphabet)];
  return out;
}

void Expect(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "mismatch: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool hooks_set = [] {
    filter_hooks hooks = {nullptr, nullptr, malloc, free};
    filter_set_hooks(&hooks);
    return ac_lib_init();
  }();
  (void)hooks_set;
  FuzzedDataProvider input(data, size);
  const unsigned is_nfa = input.ConsumeBool() ? 1 : 0;
  const int chunk = input.ConsumeIntegralInRange(1, 9);
  std::vector<NaivePattern> patterns(input.ConsumeIntegralInRange(1, 12));
  for (size_t i = 0; i < patterns.size(); ++i) {
    patterns[i].nocase = input.ConsumeBool();
    patterns[i].id = i;
    patterns[i].bytes = Mapped(input.ConsumeBytesAsString(input.ConsumeIntegralInRange(1, 7)));
    if (patterns[i].bytes.empty()) patterns[i].bytes = "a";
  }
  const std::string text = Mapped(input.ConsumeRemainingBytesAsString());
  const auto expected = NaiveMatches(patterns, text);

  ac_dfa* dfa = ac_dfa_open(is_nfa);
  Expect(dfa != nullptr, "open");
  for (const auto& p : patterns) {
    ac_dfa_pattern_add(dfa, p.bytes.data(), static_cast<int>(p.bytes.size()), p.id, p.nocase);
  }
  Expect(ac_dfa_compile(dfa) == 0, "compile");
  Expect(ac_dfa_dump(dfa) == 1, "dump");

  Reports whole;
  ac_dfa_search(dfa, text.data(), static_cast<int>(text.size()), &whole, Collect);
  Expect(whole.list == expected, "whole search");

  Reports split;
  const int cut = static_cast<int>(text.size() / 2);
  ac_segments_request request = {text.data(), cut, text.data() + cut,
                                 static_cast<int32_t>(text.size()) - cut, &split, Collect};
  ac_dfa_search_segments(dfa, &request);
  Expect(split.list == expected, "segments");

  const size_t form_size = ac_dfa_serialized_size(dfa);
  std::vector<uint64_t> form((form_size + 7) / 8);
  Expect(ac_dfa_serialize(dfa, form.data(), static_cast<uint32_t>(form_size)) == form_size,
         "serialize");
  Expect(ac_dfa_deserialize(form.data(), form_size) == 0, "deserialize");
  const auto* copy = reinterpret_cast<const ac_dfa*>(form.data());
  Reports loaded;
  ac_dfa_search(copy, text.data(), static_cast<int>(text.size()), &loaded, Collect);
  Expect(loaded.list == expected, "deserialised search");

  for (const ac_dfa* automaton : {static_cast<const ac_dfa*>(dfa), copy}) {
    Reports streamed;
    ac_stream* stream = ac_stream_open(automaton);
    Expect(stream != nullptr, "stream open");
    for (size_t at = 0; at < text.size(); at += chunk) {
      const int len = static_cast<int>(std::min<size_t>(chunk, text.size() - at));
      streamed.base = static_cast<int64_t>(at);
      ac_stream_search(automaton, stream, text.data() + at, len, &streamed, Collect);
    }
    ac_mem_free(stream);
    Expect(streamed.list == expected, "stream");
  }

  ac_dfa_close(dfa);
  Expect(filter_mem_check() == 0, "leak");
  return 0;
}
