// Reading a registry hive whose one key holds many values: the parse of
// 60,000 values beside the parse of 20,000, in values per second. A parse
// that is linear in the values keeps the rate (ratio about 1); one that
// looks each name up among the values read so far falls to a third.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/RegistryHiveFormat.h"
#include "support/RatioReporter.h"

namespace {

constexpr uint32_t kRegSz = 1;

// A serialised hive whose root holds `count` values "Value<n>".
std::string HiveOf(int count) {
  RegistryKeyNode root;
  for (int i = 0; i < count; ++i) {
    const std::string name = "Value" + std::to_string(i);
    root.SetValue(std::u16string(name.begin(), name.end()), kRegSz, std::string(8, 'x'));
  }
  return RegistryHiveFormat::Serialize(root);
}

void Parse(benchmark::State& state, int count) {
  const std::string hive = HiveOf(count);
  for (auto _ : state) {
    RegistryKeyNode key;
    if (!RegistryHiveFormat::Parse(hive, &key)) state.SkipWithError("the hive does not parse");
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_Parse60000(benchmark::State& state) { Parse(state, 60000); }
void BM_Parse20000(benchmark::State& state) { Parse(state, 20000); }

BENCHMARK(BM_Parse60000)->Name("korva/parse_values")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse20000)->Name("at_20000_values/parse_values")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv); }
