#include "support/RatioReporter.h"

#include <cstdio>

namespace {

// Prints, under `title`, korva's value of each case over every peer's value
// of the same case.
void PrintRatios(const std::map<std::string, double>& values, const char* title) {
  bool header = false;
  for (const auto& [name, ours] : values) {
    if (name.rfind("korva/", 0) != 0) continue;
    std::string rest = name.substr(6);
    for (const auto& [peer_name, theirs] : values) {
      size_t slash = peer_name.find('/');
      if (slash == std::string::npos || peer_name.substr(0, slash) == "korva") continue;
      if (peer_name.substr(slash + 1) != rest || theirs <= 0) continue;
      if (!header) {
        std::printf("\n%s:\n", title);
        header = true;
      }
      std::printf("  %-40s %s: %.2f\n", rest.c_str(), peer_name.substr(0, slash).c_str(),
                  ours / theirs);
    }
  }
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // A case run with repetitions counts with its median.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    const std::string name = run.run_name.str();
    if (!median && (run.run_type != Run::RT_Iteration || medians_.count(name) != 0)) continue;
    if (median) medians_.insert(name);
    auto it = run.counters.find("items_per_second");
    if (it != run.counters.end()) items_per_second_[name] = it->second.value;
    it = run.counters.find("p50_us");
    if (it != run.counters.end()) p50_us_[name] = it->second.value;
    it = run.counters.find("p99_us");
    if (it != run.counters.end()) p99_us_[name] = it->second.value;
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  PrintRatios(items_per_second_, "ratios (items per second, korva / peer)");
  PrintRatios(p50_us_, "ratios (p50 latency, korva / peer; lower is better)");
  PrintRatios(p99_us_, "ratios (p99 latency, korva / peer; lower is better)");
  std::fflush(stdout);
}

int RunBenchmarksWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
