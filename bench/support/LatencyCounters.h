// Median and 99th percentile of a run's latencies as the counters p50_us and
// p99_us.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline void SetLatencyCounters(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
