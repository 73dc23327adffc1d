// The DNS rule engine's cost per query on its loop thread, beside RE2 and
// std::regex given the same patterns and names:
//
//   korva/static_hit/10000   Evaluate of a static hit among 10,000 entries
//   <engine>/miss/<n>        a name that no pattern of n wildcard entries
//                            matches (korva: Evaluate through the whitelist;
//                            std_regex: regex_match of each entry's
//                            expression, as the plain form would; re2:
//                            RE2::FullMatch of the same expressions)
//   <engine>/four_star_241   "*.*.*.*.corp" against a 241-character name
//
// Items are queries, so the ratios printed at the end compare queries per
// second (above 1: korva is faster).
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "log/LogUtils.h"
#include "support/RatioReporter.h"
#include "whitelist_mode.h"

namespace {

using korva::dns::DnsTarget;
using korva::dns::WhitelistConfig;
using korva::dns::WhitelistMode;

const DnsTarget kToVnic = {"10.0.0.53", 2};
const char kMissName[] = "www.unlisted-site.example.com";

std::vector<std::string> WildcardEntries(int count) {
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(i % 2 ? "*.svc" + std::to_string(i) + ".corp.lan"
                            : "api-*.team" + std::to_string(i) + ".*.internal");
  }
  return entries;
}

std::string LongName() {
  std::string name;
  while (name.size() < 239) name += "a.";
  return name + "aa";  // 241 characters, no "corp" label
}

void Silence() {
  LogUtils::GetInstance()->ResetForTesting();
  LogUtils::GetInstance()->SetLogCallback([](char*, KorvaLogLevel) {});
}

void KorvaEvaluate(benchmark::State& state, const WhitelistConfig& config,
                   const std::string& name) {
  Silence();
  WhitelistMode mode;
  mode.Configure(config);
  for (auto _ : state) benchmark::DoNotOptimize(mode.Evaluate(name, kToVnic));
  state.SetItemsProcessed(state.iterations());
}

void StdRegexMatch(benchmark::State& state, const std::vector<std::string>& entries,
                   const std::string& name) {
  std::vector<std::regex> patterns;
  for (const std::string& e : entries) {
    patterns.emplace_back(WhitelistMode::DomainToRegex(e), std::regex::ECMAScript);
  }
  for (auto _ : state) {
    bool hit = false;
    for (const std::regex& p : patterns) {
      if (std::regex_match(name, p)) {
        hit = true;
        break;
      }
    }
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}

void Re2Match(benchmark::State& state, const std::vector<std::string>& entries,
              const std::string& name) {
  std::vector<std::unique_ptr<RE2>> patterns;
  for (const std::string& e : entries) {
    patterns.push_back(std::make_unique<RE2>(WhitelistMode::DomainToRegex(e)));
  }
  for (auto _ : state) {
    bool hit = false;
    for (const auto& p : patterns) {
      if (RE2::FullMatch(name, *p)) {
        hit = true;
        break;
      }
    }
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StaticHit(benchmark::State& state) {
  WhitelistConfig config;
  for (int i = 0; i < 10000; ++i) {
    config.staticDomains.push_back({"host" + std::to_string(i) + ".corp.lan", "198.18.0.1"});
  }
  config.vnicDnsIp = kToVnic.addr;
  KorvaEvaluate(state, config, "host4242.corp.lan");
}

void BM_KorvaMiss(benchmark::State& state) {
  WhitelistConfig config;
  config.dynamicDomains = WildcardEntries(static_cast<int>(state.range(0)));
  config.vnicDnsIp = kToVnic.addr;
  KorvaEvaluate(state, config, kMissName);
}
void BM_StdRegexMiss(benchmark::State& state) {
  StdRegexMatch(state, WildcardEntries(static_cast<int>(state.range(0))), kMissName);
}
void BM_Re2Miss(benchmark::State& state) {
  Re2Match(state, WildcardEntries(static_cast<int>(state.range(0))), kMissName);
}

const std::vector<std::string> kFourStar = {"*.*.*.*.corp"};

void BM_KorvaFourStar(benchmark::State& state) {
  WhitelistConfig config;
  config.dynamicDomains = kFourStar;
  config.vnicDnsIp = kToVnic.addr;
  KorvaEvaluate(state, config, LongName());
}
void BM_StdRegexFourStar(benchmark::State& state) { StdRegexMatch(state, kFourStar, LongName()); }
void BM_Re2FourStar(benchmark::State& state) { Re2Match(state, kFourStar, LongName()); }

BENCHMARK(BM_StaticHit)->Name("korva/static_hit/10000");
BENCHMARK(BM_KorvaMiss)->Name("korva/miss")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_StdRegexMiss)->Name("std_regex/miss")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Re2Miss)->Name("re2/miss")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_KorvaFourStar)->Name("korva/four_star_241");
BENCHMARK(BM_StdRegexFourStar)->Name("std_regex/four_star_241")->Iterations(3);
BENCHMARK(BM_Re2FourStar)->Name("re2/four_star_241");

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv); }
