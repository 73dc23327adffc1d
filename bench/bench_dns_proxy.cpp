// The DNS proxy module in the staged korva_framework beside dnsmasq, both
// forwarding to one upstream (a dnsmasq that answers *.corp.test from its
// configuration) and both driven by dnsperf with one file of unique
// whitelisted names. Runs in a network namespace and a cgroup of its own,
// with vundoDrv's redirect device, so it needs root.
//
//   korva/queries_<level>    dnsperf in the cgroup -> 203.0.113.53:53,
//                            redirected by vundoDrv (its prefix added and
//                            removed on loopback; its cost counts against
//                            the proxy) to the proxy, which forwards
//                            to the upstream; the proxy logs at <level>
//                            ("info" as shipped, then "warn")
//   dnsmasq/queries_<level>  dnsperf outside the cgroup -> dnsmasq
//                            (--no-resolv --server=<upstream>
//                            --cache-size=0); run again beside each level
//
// Items per second: the highest rate dnsperf reaches with under 0.1 % of
// the queries lost (unlimited first, then 80 % of the rate reached, a few
// times). p50_us/p99_us: latencies of a run at a fixed 2000 queries per
// second, well under either's limit, so that they show the time a query
// takes rather than queueing. The runs start once the framework's
// start-up work has settled (under a tenth of a CPU). The proxy's terminal log copy goes to
// /dev/null; its log file is written as shipped.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "support/DnsProxyStage.h"
#include "support/DnsmasqServer.h"
#include "support/LatencyCounters.h"
#include "support/NetworkNamespace.h"
#include "support/ProcessCpu.h"
#include "support/ProgramRun.h"
#include "support/RatioReporter.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCgroup.h"
#include "support/VundoDnsDaemon.h"

namespace {

constexpr char kUpstream[] = "198.51.100.10";
constexpr char kPeer[] = "198.51.100.20";
constexpr char kOutside[] = "203.0.113.53";
constexpr int kNames = 400000;  // more than any run sends: every name unique
constexpr int kSeconds = 4;
constexpr int kLatencyQps = 2000;
constexpr int kLatencySeconds = 3;
constexpr double kMaxLossPercent = 0.1;

struct Environment {
  std::string procs;    // the cgroup's process list
  std::string queries;  // the query file
};
Environment g_env;

struct DnsperfRun {
  bool ok = false;
  double qps = 0;
  double seconds = 0;
  double completed = 0;
  double loss_percent = 100;
  std::vector<double> micros;  // per query, with -v
  std::string output;
};

double NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + label.size());
}

// dnsperf against `server` with `options`, in the cgroup when `redirected`.
DnsperfRun Dnsperf(bool redirected, const std::string& server, const std::string& options) {
  const std::string command = "exec dnsperf -s " + std::string(server) + " -d " +
                              g_env.queries + " -q 100 -t 2 " + options;
  const ProgramRun program = RunProgram(
      {"/bin/sh", "-c", redirected ? "echo $$ > " + g_env.procs + " && " + command : command});
  DnsperfRun run;
  run.output = program.output;
  const double sent = NumberAfter(program.output, "Queries sent:");
  run.completed = NumberAfter(program.output, "Queries completed:");
  run.qps = NumberAfter(program.output, "Queries per second:");
  run.seconds = NumberAfter(program.output, "Run time (s):");
  run.ok = program.exit_code == 0 && sent > 0 && run.completed >= 0 && run.seconds > 0;
  if (run.ok) run.loss_percent = 100.0 * (sent - run.completed) / sent;
  std::istringstream lines(program.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("> ", 0) != 0) continue;
    const size_t last = line.rfind(' ');
    run.micros.push_back(std::atof(line.c_str() + last + 1) * 1e6);
  }
  return run;
}

// The highest rate with under 0.1 % loss, and the latencies at a fixed rate.
void Measure(benchmark::State& state, bool redirected, const std::string& server) {
  for (auto _ : state) {
    DnsperfRun best;
    double limit = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::string options = "-l " + std::to_string(kSeconds);
      if (limit > 0) options += " -Q " + std::to_string(static_cast<int>(limit));
      best = Dnsperf(redirected, server, options);
      if (!best.ok || best.loss_percent < kMaxLossPercent) break;
      limit = best.qps * 0.8;
    }
    if (!best.ok) {
      state.SkipWithError(("dnsperf: " + best.output).c_str());
      return;
    }
    DnsperfRun timed = Dnsperf(redirected, server,
                               "-v -l " + std::to_string(kLatencySeconds) + " -Q " +
                                   std::to_string(kLatencyQps));
    state.SetIterationTime(best.seconds);
    state.SetItemsProcessed(static_cast<int64_t>(best.completed));
    state.counters["loss_pct"] = best.loss_percent;
    state.counters["timed_loss_pct"] = timed.loss_percent;
    SetLatencyCounters(state, timed.micros);
  }
}

// korva_framework running the proxy at `level`, configured for *.corp.test
// with the upstream as its VNIC server, until the object goes.
class ProxyRun {
 public:
  explicit ProxyRun(const std::string& level) {
    StageDnsProxy(stage_, recorders_, {{"", CorpTestConfig(kUpstream)}}, level);
    LaunchSpec spec;
    spec.program = stage_.Executable();
    spec.argv = stage_.Command({"debug"});
    spec.env = ChildProcess::CallerEnvironment();
    spec.stdout_fd = LaunchSpec::kDevNull;
    spec.stderr_fd = LaunchSpec::kDevNull;
    master_ = ChildProcess::Start(spec);
  }
  ~ProxyRun() {
    if (!master_) return;
    kill(master_->pid(), SIGTERM);
    master_->Wait(ChildProcess::kInfinite);
  }

  // True once a whitelisted name resolves through the redirect (30 s at most).
  bool WaitUntilServing() const {
    if (!master_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const ProgramRun dig = RunProgram(
          {"/bin/sh", "-c",
           "echo $$ > " + g_env.procs + " && exec dig +time=1 +tries=1 +short @" + kOutside +
               " ready.corp.test"});
      if (dig.output == "10.9.9.9\n") return true;
      usleep(200000);
    }
    return false;
  }

  // True once the framework's start-up work (other modules making keys and
  // certificates) is over: it used under a tenth of a CPU for half a
  // second (30 s at most), so that the runs measure the proxy alone.
  bool WaitUntilQuiet() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    double before = ProcessTreeCpuSeconds(master_->pid());
    while (std::chrono::steady_clock::now() < deadline) {
      usleep(500000);
      const double now = ProcessTreeCpuSeconds(master_->pid());
      if (now < 0) return false;
      if (now - before < 0.05) return true;  // under 0.1 s per second
      before = now;
    }
    return false;
  }

 private:
  TempDir dir_;
  RecorderFolder recorders_{dir_};
  StagedFramework stage_{dir_.Sub("stage")};
  std::unique_ptr<ChildProcess> master_;
};

void Proxy(benchmark::State& state, const char* level) {
  ProxyRun proxy(level);
  if (!proxy.WaitUntilServing()) {
    state.SkipWithError("the proxy did not answer through the redirect");
    return;
  }
  if (!proxy.WaitUntilQuiet()) {
    state.SkipWithError("the framework kept busy for 30 s after start");
    return;
  }
  Measure(state, true, kOutside);
}

void BM_ProxyInfo(benchmark::State& state) { Proxy(state, "info"); }
void BM_ProxyWarn(benchmark::State& state) { Proxy(state, "warn"); }
void BM_Dnsmasq(benchmark::State& state) { Measure(state, false, kPeer); }

BENCHMARK(BM_ProxyInfo)->Name("korva/queries_info")->Iterations(1)->UseManualTime();
BENCHMARK(BM_Dnsmasq)->Name("dnsmasq/queries_info")->Iterations(1)->UseManualTime();
BENCHMARK(BM_ProxyWarn)->Name("korva/queries_warn")->Iterations(1)->UseManualTime();
BENCHMARK(BM_Dnsmasq)->Name("dnsmasq/queries_warn")->Iterations(1)->UseManualTime();

bool WriteQueries(const std::string& path) {
  std::ofstream out(path);
  for (int i = 0; i < kNames; ++i) out << 'q' << i << ".corp.test A\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::printf("bench_dns_proxy: needs root for a cgroup and a network namespace; skipped\n");
    return 0;
  }
  if (access("/usr/bin/dnsperf", X_OK) != 0 || access(DnsmasqServer::kProgram, X_OK) != 0) {
    std::printf("bench_dns_proxy: needs dnsperf and dnsmasq (scripts/install-deps); skipped\n");
    return 0;
  }
  TestCgroup cgroup("korva-bench-dnsproxy");
  TempDir temp;
  ScopedRuntimeFolders folders(temp.path());
  g_env.procs = cgroup.procs();
  g_env.queries = temp.Sub("queries.txt");
  int rc = 1;
  RunInNetworkNamespace([&] {
    for (const char* address : {kUpstream, kPeer, kOutside}) {
      if (!RunIp(std::string("addr add ") + address + "/32 dev lo")) return;
    }
    if (cgroup.path().empty() || !WriteQueries(g_env.queries)) return;
    DnsmasqServer upstream({kUpstream}, {"--no-resolv", "--address=/corp.test/10.9.9.9"});
    DnsmasqServer peer({kPeer}, {"--no-resolv", std::string("--server=") + kUpstream,
                                 "--cache-size=0"});
    std::string output;
    std::unique_ptr<PipedChild> daemon = StartVundoDnsDaemon(cgroup.path(), {}, &output);
    if (!upstream.ok() || !peer.ok() || !daemon) {
      std::fprintf(stderr, "bench_dns_proxy: set-up failed\n%s%s%s\n", upstream.Output().c_str(),
                   peer.Output().c_str(), output.c_str());
      return;
    }
    rc = RunBenchmarksWithRatios(argc, argv);
  });
  return rc;
}
