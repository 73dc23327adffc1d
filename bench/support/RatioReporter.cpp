#include "support/RatioReporter.h"

#include <cstdio>

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration) continue;
    auto it = run.counters.find("items_per_second");
    if (it != run.counters.end()) items_per_second_[run.benchmark_name()] = it->second.value;
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  bool header = false;
  for (const auto& [name, ours] : items_per_second_) {
    if (name.rfind("korva/", 0) != 0) continue;
    std::string rest = name.substr(6);
    for (const auto& [peer_name, theirs] : items_per_second_) {
      size_t slash = peer_name.find('/');
      if (slash == std::string::npos || peer_name.substr(0, slash) == "korva") continue;
      if (peer_name.substr(slash + 1) != rest || theirs <= 0) continue;
      if (!header) {
        std::printf("\nratios (items per second, korva / peer):\n");
        header = true;
      }
      std::printf("  %-40s %s: %.2f\n", rest.c_str(), peer_name.substr(0, slash).c_str(),
                  ours / theirs);
    }
  }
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
