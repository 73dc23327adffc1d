// Multi-pattern search throughput: the Aho-Corasick automaton of the pattern
// library beside Hyperscan (when the build found it) and `grep -F -f`, in the
// same run, on one generated text (100 MB unless KORVA_BENCH_PATTERN_MB says
// otherwise) with 100, 10k and 100k literal patterns, case-sensitive and
// case-insensitive. Items are text bytes, so the ratios compare throughput.
//
//   korva/<n>/<case>      automaton with is_nfa = 0 (completed tables)
//   korva_nfa/<n>/<case>  automaton with is_nfa = 1 (failure links)
//   hyperscan/<n>/<case>  hs_compile_lit_multi, block mode, every match
//   grep/<n>/<case>       LC_ALL=C grep -F -c [-i] -f patterns text
//
// Every engine reports every match except grep, which stops at the first
// match of a line; the text has about one inserted pattern per 4 KiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/AcDfa.h"
#include "filter/FilterHooks.h"
#include "support/RatioReporter.h"

#ifdef KORVA_HAVE_HYPERSCAN
#include <hs/hs.h>
#endif

extern char** environ;

namespace {

constexpr int kPatternCounts[] = {100, 10000, 100000};

struct Data {
  std::string dir;
  std::string text;
  std::string text_path;
  std::vector<std::string> patterns;  // the largest set; smaller sets are prefixes
};

Data* g_data = nullptr;

std::string RandomWord(std::mt19937_64& random, size_t len) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string word(len, ' ');
  for (auto& c : word) c = kLetters[random() % 52];
  return word;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    perror(path.c_str());
    exit(1);
  }
  fclose(file);
}

std::string PatternsPath(int count) { return g_data->dir + "/patterns-" + std::to_string(count); }

void MakeData(size_t megabytes) {
  g_data = new Data;
  char dir[] = "/tmp/korva-bench-pattern-XXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    exit(1);
  }
  g_data->dir = dir;
  std::mt19937_64 random(42);
  for (int i = 0; i < kPatternCounts[2]; ++i) {
    g_data->patterns.push_back(RandomWord(random, 8 + random() % 9));
  }
  std::string& text = g_data->text;
  const size_t size = megabytes << 20;
  text.reserve(size + 64);
  size_t next_insert = 4096;
  while (text.size() < size) {
    if (text.size() >= next_insert) {
      // A pattern of the 100-set, so every set has matches.
      text += g_data->patterns[random() % 100];
      next_insert += 4096;
    } else {
      text += RandomWord(random, 2 + random() % 8);
    }
    text += (random() % 12 == 0) ? '\n' : ' ';
  }
  g_data->text_path = g_data->dir + "/text";
  WriteFile(g_data->text_path, text);
  for (int count : kPatternCounts) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += g_data->patterns[i] + "\n";
    WriteFile(PatternsPath(count), lines);
  }
}

void RemoveData() {
  for (int count : kPatternCounts) unlink(PatternsPath(count).c_str());
  unlink((g_data->dir + "/grep.out").c_str());
  unlink(g_data->text_path.c_str());
  rmdir(g_data->dir.c_str());
}

int CountMatch(void* user_data, uint64_t, int32_t, int32_t) {
  ++*static_cast<uint64_t*>(user_data);
  return 0;
}

void BM_Korva(benchmark::State& state, int count, bool nocase, unsigned is_nfa) {
  ac_dfa* dfa = ac_dfa_open(is_nfa);
  for (int i = 0; i < count; ++i) {
    const std::string& p = g_data->patterns[i];
    ac_dfa_pattern_add(dfa, p.data(), static_cast<int>(p.size()), i, nocase);
  }
  if (ac_dfa_compile(dfa) != 0) {
    state.SkipWithError("compile failed");
    ac_dfa_close(dfa);
    return;
  }
  const std::string& text = g_data->text;
  uint64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    ac_dfa_search(dfa, text.data(), static_cast<int>(text.size()), &matches, CountMatch);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["states"] = dfa->states;
  state.SetItemsProcessed(state.iterations() * text.size());
  state.SetBytesProcessed(state.iterations() * text.size());
  ac_dfa_close(dfa);
}

#ifdef KORVA_HAVE_HYPERSCAN
int CountHsMatch(unsigned int, unsigned long long, unsigned long long, unsigned int, void* ctx) {
  ++*static_cast<uint64_t*>(ctx);
  return 0;
}

void BM_Hyperscan(benchmark::State& state, int count, bool nocase) {
  std::vector<const char*> expressions;
  std::vector<size_t> lengths;
  std::vector<unsigned> flags;
  std::vector<unsigned> ids;
  for (int i = 0; i < count; ++i) {
    expressions.push_back(g_data->patterns[i].data());
    lengths.push_back(g_data->patterns[i].size());
    flags.push_back(nocase ? HS_FLAG_CASELESS : 0);
    ids.push_back(i);
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(expressions.data(), flags.data(), ids.data(), lengths.data(), count,
                           HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    state.SkipWithError(error ? error->message : "hs_compile_lit_multi failed");
    hs_free_compile_error(error);
    return;
  }
  hs_scratch_t* scratch = nullptr;
  hs_alloc_scratch(db, &scratch);
  const std::string& text = g_data->text;
  uint64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    hs_scan(db, text.data(), static_cast<unsigned>(text.size()), 0, scratch, CountHsMatch,
            &matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * text.size());
  state.SetBytesProcessed(state.iterations() * text.size());
  hs_free_scratch(scratch);
  hs_free_database(db);
}
#endif

// Runs grep to completion; its exit status. Its output goes to a file: with
// standard output on /dev/null GNU grep stops at the first match.
int RunGrep(const std::vector<std::string>& args) {
  const std::string output = g_data->dir + "/grep.out";
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_strings = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Grep(benchmark::State& state, int count, bool nocase) {
  std::vector<std::string> args = {"grep", "-F", "-c"};
  if (nocase) args.push_back("-i");
  args.insert(args.end(), {"-f", PatternsPath(count), g_data->text_path});
  for (auto _ : state) {
    // 0: lines matched, 1: none; anything else is a failure.
    const int status = RunGrep(args);
    if (status < 0 || status > 1) {
      state.SkipWithError("grep failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * g_data->text.size());
  state.SetBytesProcessed(state.iterations() * g_data->text.size());
}

int Discard(const char*, va_list) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const char* mb = getenv("KORVA_BENCH_PATTERN_MB");
  MakeData(mb ? strtoul(mb, nullptr, 10) : 100);
  filter_hooks hooks = {Discard, Discard, malloc, free};
  filter_set_hooks(&hooks);
  ac_lib_init();
  for (int count : kPatternCounts) {
    for (bool nocase : {false, true}) {
      const std::string name = std::to_string(count) + (nocase ? "/nocase" : "/case");
      benchmark::RegisterBenchmark(("korva/" + name).c_str(), BM_Korva, count, nocase, 0u)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark(("korva_nfa/" + name).c_str(), BM_Korva, count, nocase, 1u)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef KORVA_HAVE_HYPERSCAN
      benchmark::RegisterBenchmark(("hyperscan/" + name).c_str(), BM_Hyperscan, count, nocase)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
      benchmark::RegisterBenchmark(("grep/" + name).c_str(), BM_Grep, count, nocase)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  const int result = RunBenchmarksWithRatios(argc, argv);
  RemoveData();
  return result;
}
