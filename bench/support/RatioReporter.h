// A console reporter that, after all runs, prints the ratio of each
// "korva/<case>" benchmark to the "<peer>/<case>" benchmark of the same case,
// compared on items per second (higher is better for both), and on the
// median and 99th percentile latency where a case reports them (p50_us,
// p99_us). A case run with repetitions is compared by its median.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::map<std::string, double> items_per_second_;
  std::map<std::string, double> p50_us_;
  std::map<std::string, double> p99_us_;
  std::set<std::string> medians_;
};

// Runs the registered benchmarks with a RatioReporter; use as main().
int RunBenchmarksWithRatios(int argc, char** argv);
