// Start-up to ready of the framework host with one slave process: the time
// from starting `korva_framework debug` (from a copy of the stage, with the
// shipped example product) until the slave's FRAMEWORK_EVT_PROCESS_CONNECTED
// has reached the master's module, seen in the line the example responder
// logs for it. Each run is a fresh process, so it includes the IPC server's
// key generation (two 4096-bit RSA keys); the part after the server listens
// (slave launched, modules loaded, connected) is reported beside it. Ctrl-C
// (SIGINT) then stops the run in order, outside the measured time. The
// medians of the runs are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "support/StagedFramework.h"

namespace {

namespace fs = std::filesystem;

constexpr char kReadyLine[] = "[responder] process example1 connected";
constexpr char kListeningLine[] = "IPC Server listening on";
constexpr int kRuns = 9;

// A scratch folder with the staged copy and the runtime folders, removed at
// exit.
class Scratch {
 public:
  Scratch() {
    const char* tmp = getenv("TMPDIR");
    folder_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korva-startup-XXXXXX";
    if (mkdtemp(folder_.data()) == nullptr) std::abort();
    for (const char* sub : {"/state", "/run"}) fs::create_directories(folder_ + sub);
    setenv("KORVA_STATE_DIR", (folder_ + "/state").c_str(), 1);
    setenv("KORVA_RUN_DIR", (folder_ + "/run").c_str(), 1);
    stage_ = std::make_unique<StagedFramework>(folder_ + "/stage");
  }
  ~Scratch() {
    stage_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  const StagedFramework& stage() const { return *stage_; }

 private:
  std::string folder_;
  std::unique_ptr<StagedFramework> stage_;
};

struct Timing {
  // Negative when the line never came.
  double ready = -1;
  double listening = -1;
};

// One run, stopped and reaped before it returns.
Timing StartUntilReady(const StagedFramework& stage) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Timing();
  LaunchSpec spec;
  spec.program = stage.Executable();
  spec.search_path = false;
  spec.argv = stage.Command({"debug"});
  spec.env = ChildProcess::CallerEnvironment();
  spec.stdin_fd = LaunchSpec::kDevNull;
  spec.stdout_fd = out[1];
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<ChildProcess> master = ChildProcess::Start(spec);
  close(out[1]);
  FILE* output = fdopen(out[0], "r");
  if (!master || output == nullptr) std::abort();

  Timing timing;
  auto since_start = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  char line[16384];
  while (std::fgets(line, sizeof(line), output) != nullptr) {
    const std::string text = line;
    if (timing.listening < 0 && text.find(kListeningLine) != std::string::npos) {
      timing.listening = since_start();
    }
    if (text.find(kReadyLine) != std::string::npos) {
      timing.ready = since_start();
      break;
    }
  }
  kill(master->pid(), SIGINT);
  // Reads to the end: the slave, which shares the output, has ended too.
  while (std::fgets(line, sizeof(line), output) != nullptr) {
  }
  std::fclose(output);
  master->Wait(ChildProcess::kInfinite);
  return timing;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<double> g_ready;
std::vector<double> g_after_listening;

void BM_StartupToReady(benchmark::State& state) {
  static Scratch scratch;
  for (auto _ : state) {
    const Timing timing = StartUntilReady(scratch.stage());
    if (timing.ready < 0 || timing.listening < 0) {
      state.SkipWithError("the slave never reached the master");
      return;
    }
    state.SetIterationTime(timing.ready);
    g_ready.push_back(timing.ready);
    g_after_listening.push_back(timing.ready - timing.listening);
  }
  state.counters["median_ms"] = Median(g_ready) * 1000;
  state.counters["after_listen_median_ms"] = Median(g_after_listening) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::RegisterBenchmark("korva/startup_to_ready", BM_StartupToReady)
      ->UseManualTime()
      ->Iterations(kRuns)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_ready.empty()) {
    std::printf("\nstart-up to ready, master with one slave: median %.0f ms over %zu runs "
                "(min %.0f, max %.0f); after the IPC server listens: median %.0f ms\n",
                Median(g_ready) * 1000, g_ready.size(),
                *std::min_element(g_ready.begin(), g_ready.end()) * 1000,
                *std::max_element(g_ready.begin(), g_ready.end()) * 1000,
                Median(g_after_listening) * 1000);
  }
  return 0;
}
