// The installed applications of this machine, collected through the
// registry's Uninstall keys that dpkg's status file answers, beside
// dpkg-query listing the same fields (name, version, maintainer, installed
// size) in one run of its own. Items are the packages listed.
//
// The collector reads value by value, as on Windows (name, version, date,
// publisher, location, uninstall text and the hidden-entry checks for each
// package), and every read opens the registry stand-in's hive afresh; the
// parsed status file is kept between reads.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "log/LogUtils.h"
#include "support/RatioReporter.h"
#include "sys_collector/HostSystemInfoCollector.h"

namespace {

constexpr char kDpkgQuery[] =
    "dpkg-query -W -f '${db:Status-Abbrev}\\t${Package}\\t${Version}\\t${Maintainer}\\t"
    "${Installed-Size}\\n'";

// The state folder of the agent: a fresh one, so that only the machine's
// packages are listed.
void UseOwnStateFolder() {
  static char folder[] = "/tmp/korva-bench-inventory-XXXXXX";
  static const bool made = mkdtemp(folder) != nullptr;
  if (made) setenv("KORVA_STATE_DIR", folder, 1);
}

void BM_KorvaInstalledApps(benchmark::State& state) {
  UseOwnStateFolder();
  HostSystemInfoCollector collector;
  size_t items = 0;
  for (auto _ : state) {
    std::vector<InstalledAppInfo> apps;
    collector.GetInstalledAppList(apps);
    items += apps.size();
    benchmark::DoNotOptimize(apps.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(items));
}

void BM_DpkgQueryInstalledApps(benchmark::State& state) {
  size_t items = 0;
  for (auto _ : state) {
    FILE* pipe = popen(kDpkgQuery, "r");
    if (pipe == nullptr) {
      state.SkipWithError("dpkg-query cannot be started");
      return;
    }
    std::string out;
    char buffer[65536];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, read);
    pclose(pipe);
    // Installed packages: "ii" first.
    for (size_t at = 0; at != std::string::npos && at < out.size();) {
      if (out.compare(at, 2, "ii") == 0) ++items;
      at = out.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(items));
}

}  // namespace

// Wall time: dpkg-query works in a process of its own.
BENCHMARK(BM_KorvaInstalledApps)
    ->Name("korva/installed_apps")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DpkgQueryInstalledApps)
    ->Name("dpkg-query/installed_apps")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  // The collector's lines are formatted as in the agent, and not printed.
  LogUtils::GetInstance()->SetLogCallback([](char*, KorvaLogLevel) {});
  return RunBenchmarksWithRatios(argc, argv);
}
