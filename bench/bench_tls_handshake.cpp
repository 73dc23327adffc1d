// Full TLS handshakes per second against the interception's server side
// (tls_proxy::build_server_config over Asio, one connection at a time on
// 127.0.0.1) beside `openssl s_server` with the same leaf and key, both
// driven by `openssl s_time -new` for a fixed time, TLS 1.3 and TLS 1.2.
// Also the time of one leaf through the certificate provider against an
// in-process stand-in of the certificate manager (RSA-2048 key generation
// dominates).
//
// Then, as root in a network namespace of its own, the intercepting proxy
// as a user meets it beside mitmdump (InterceptionPeers): handshakes of new
// connections to a name seen before, to new names one at a time, the rate
// of new-name handshakes 20 at a time, 20 and 200 new names at once, 1000
// connections at once to one new name and what the proxy does after, and
// the latency of plain HTTP requests through the same proxy while the 200
// run. Before each new-name case the proxies get a few quiet seconds, as
// the certificate manager refills its key pool in the background.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "proxy/korva_cert_provider.h"
#include "proxy/tls_server_config.h"
#include "support/FakeCertManagerHost.h"
#include "support/InterceptionPeers.h"
#include "support/LatencyCounters.h"
#include "support/NetworkNamespace.h"
#include "support/ProcessCpu.h"
#include "support/ProgramRun.h"
#include "support/RatioReporter.h"
#include "support/TempDir.h"
#include "support/TlsHandshakes.h"

namespace {

namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;

constexpr int kSeconds = 5;

std::shared_ptr<korva::ModuleContext> ContextFor(korva::IKoModuleCallback* host) {
  return std::make_shared<korva::ModuleContext>(std::make_shared<korva::CallbackSlot>(
      std::make_shared<korva::ModuleCallback>(host, "bench")));
}

std::string DerToPem(const std::string& der, bool key) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  BIO* out = BIO_new(BIO_s_mem());
  if (key) {
    KeyPtr parsed(d2i_AutoPrivateKey(nullptr, &bytes, static_cast<long>(der.size())));
    PEM_write_bio_PrivateKey(out, parsed.get(), nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    CertPtr parsed(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    PEM_write_bio_X509(out, parsed.get());
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(out);
  return pem;
}

// One leaf, our server on a port and s_server on another, for the whole run.
class Servers {
 public:
  Servers() {
    FakeCertManagerHost host;
    korva::KorvaCertProvider provider(ContextFor(&host));
    auto pair = provider.get_certificate("bench.example.test", std::nullopt);
    if (!pair.ok()) std::abort();
    korva::TlsProxy proxy(korva::ModulePolicy::defaults(), nullptr);
    auto config = korva::tls_proxy::build_server_config(proxy, pair.value());
    if (!config.ok()) std::abort();
    config_ = config.value();
    ours_ = std::thread([this] { Serve(); });
    ours_.detach();

    char folder[] = "/tmp/korva-bench-tls-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    folder_ = folder;
    std::ofstream(folder_ + "/leaf.pem") << DerToPem(pair.value().cert_der, false);
    std::ofstream(folder_ + "/leaf.key") << DerToPem(pair.value().key_der, true);
    peer_port_ = FreePort();
    LaunchSpec spec;
    spec.program = "openssl";
    spec.argv = {"openssl", "s_server", "-quiet", "-accept", std::to_string(peer_port_),
                 "-cert", folder_ + "/leaf.pem", "-key", folder_ + "/leaf.key"};
    spec.env = ChildProcess::CallerEnvironment();
    spec.stdin_fd = LaunchSpec::kDevNull;
    spec.stdout_fd = LaunchSpec::kDevNull;
    spec.stderr_fd = LaunchSpec::kDevNull;
    peer_ = ChildProcess::Start(spec);
    if (!peer_ || !WaitListening(peer_port_)) std::abort();
  }
  ~Servers() {
    kill(peer_->pid(), SIGTERM);
    peer_->Wait(10000);
    std::remove((folder_ + "/leaf.pem").c_str());
    std::remove((folder_ + "/leaf.key").c_str());
    rmdir(folder_.c_str());
  }

  int our_port() const { return our_port_; }
  int peer_port() const { return peer_port_; }

 private:
  static int FreePort() {
    boost::asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
  }
  static bool WaitListening(int port) {
    boost::asio::io_context io;
    for (int attempt = 0; attempt < 400; ++attempt) {
      tcp::socket socket(io);
      boost::system::error_code error;
      socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), error);
      if (!error) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // Handshake, then read until the client goes, one connection at a time
  // as s_server does.
  void Serve() {
    acceptor_.listen();
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error) continue;
      ssl::stream<tcp::socket&> tls(socket, *config_);
      tls.handshake(ssl::stream_base::server, error);
      char buffer[256];
      while (!error) tls.read_some(boost::asio::buffer(buffer), error);
    }
  }

  std::shared_ptr<ssl::context> config_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  int our_port_ = acceptor_.local_endpoint().port();
  std::thread ours_;
  std::string folder_;
  int peer_port_ = 0;
  std::unique_ptr<ChildProcess> peer_;
};

Servers& TheServers() {
  static Servers servers;
  return servers;
}

// s_time -new against `port`: the handshakes it reports over the wall time
// of its run (s_time prints whole seconds only).
void Handshakes(benchmark::State& state, bool ours, const char* version) {
  const int port = ours ? TheServers().our_port() : TheServers().peer_port();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = RunProgram({"openssl", "s_time", "-connect",
                                       "127.0.0.1:" + std::to_string(port), "-new", version,
                                       "-time", std::to_string(kSeconds)});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::smatch match;
    static const std::regex kSummary(R"((\d+) connections in \d+ real seconds)");
    if (!std::regex_search(run.output, match, kSummary)) {
      state.SkipWithError(("s_time: " + run.output).c_str());
      return;
    }
    state.SetIterationTime(elapsed.count());
    state.SetItemsProcessed(state.items_processed() + std::stoll(match[1]));
  }
}

void BM_KorvaTls13(benchmark::State& state) { Handshakes(state, true, "-tls1_3"); }
void BM_OpensslTls13(benchmark::State& state) { Handshakes(state, false, "-tls1_3"); }
void BM_KorvaTls12(benchmark::State& state) { Handshakes(state, true, "-tls1_2"); }
void BM_OpensslTls12(benchmark::State& state) { Handshakes(state, false, "-tls1_2"); }
BENCHMARK(BM_KorvaTls13)->Name("korva/handshake_tls13")->Iterations(1)->UseManualTime();
BENCHMARK(BM_OpensslTls13)->Name("openssl/handshake_tls13")->Iterations(1)->UseManualTime();
BENCHMARK(BM_KorvaTls12)->Name("korva/handshake_tls12")->Iterations(1)->UseManualTime();
BENCHMARK(BM_OpensslTls12)->Name("openssl/handshake_tls12")->Iterations(1)->UseManualTime();

void BM_LeafThroughCertManager(benchmark::State& state) {
  FakeCertManagerHost host;
  korva::KorvaCertProvider provider(ContextFor(&host));
  for (auto _ : state) {
    auto pair = provider.get_certificate("leaf.example.test", std::nullopt);
    if (!pair.ok()) state.SkipWithError(pair.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LeafThroughCertManager)
    ->Name("korva/leaf_through_cert_manager")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->UseRealTime();

// ---- The intercepting proxies beside mitmdump -------------------------------

constexpr size_t kKnownNameHandshakes = 200;
constexpr size_t kIdleNewNames = 20;
constexpr size_t kRateNewNames = 200;
constexpr size_t kRateParallel = 20;
constexpr size_t kAtOnce = 1000;
// Quiet time before a new-name case, in which the key pool refills.
constexpr auto kQuiet = std::chrono::seconds(20);

// Set when a proxy did not start: the run then fails.
bool g_peers_failed = false;

// Both proxies for the whole run; null, with the reason, when they cannot
// run (not root, or a proxy did not start).
InterceptionPeers* ThePeers(std::string& reason) {
  static TempDir folder;
  static std::unique_ptr<InterceptionPeers> peers;
  static std::string failure;
  if (!peers && failure.empty()) {
    if (geteuid() != 0) {
      failure = "needs root (a network namespace of its own)";
    } else {
      peers = std::make_unique<InterceptionPeers>(folder.path());
      failure = peers->failure();
      g_peers_failed = !failure.empty();
      if (g_peers_failed) peers.reset();
    }
  }
  reason = failure;
  return peers.get();
}

const InterceptingProxy* ProxyFor(benchmark::State& state, bool ours) {
  std::string reason;
  InterceptionPeers* peers = ThePeers(reason);
  if (peers == nullptr) {
    state.SkipWithError(reason.c_str());
    return nullptr;
  }
  return ours ? &peers->korva() : &peers->mitmdump();
}

// A name no proxy has seen: `kind` and a number of the run.
std::string NewName(const std::string& kind) {
  static std::atomic<size_t> next{0};
  return "n" + std::to_string(next++) + "." + kind + ".bench.test";
}

// Reports a run: latencies, handshakes per second, and failures as an error.
void Report(benchmark::State& state, HandshakeRun& run) {
  state.SetIterationTime(run.seconds);
  state.SetItemsProcessed(static_cast<int64_t>(run.ms.size()));
  std::vector<double> micros;
  for (double ms : run.ms) micros.push_back(ms * 1000);
  SetLatencyCounters(state, micros);
  // Failures are counted, not fatal: the latencies of the others still tell.
  state.counters["failed"] = static_cast<double>(run.failed);
  if (run.ms.empty()) state.SkipWithError("every handshake failed");
}

void KnownName(benchmark::State& state, bool ours) {
  const InterceptingProxy* proxy = ProxyFor(state, ours);
  if (proxy == nullptr) return;
  ClientTls tls(proxy->ca_file);
  const std::string name = "known.bench.test";
  TimedHandshake(tls, proxy->port, name);  // the leaf is made once
  for (auto _ : state) {
    HandshakeRun run = RunHandshakes(tls, proxy->port, kKnownNameHandshakes, 1,
                                     [&](size_t) { return name; });
    Report(state, run);
  }
}

// `count` new names, `parallel` at a time, after the quiet time.
void NewNames(benchmark::State& state, bool ours, size_t count, size_t parallel,
              const std::string& kind) {
  const InterceptingProxy* proxy = ProxyFor(state, ours);
  if (proxy == nullptr) return;
  ClientTls tls(proxy->ca_file);
  std::this_thread::sleep_for(kQuiet);
  for (auto _ : state) {
    HandshakeRun run = RunHandshakes(tls, proxy->port, count, parallel,
                                     [&](size_t) { return NewName(kind); });
    Report(state, run);
  }
}

// One new name at a time, 100 ms apart: an idle proxy meeting new names.
void NewNameIdle(benchmark::State& state, bool ours) {
  const InterceptingProxy* proxy = ProxyFor(state, ours);
  if (proxy == nullptr) return;
  ClientTls tls(proxy->ca_file);
  std::this_thread::sleep_for(kQuiet);
  for (auto _ : state) {
    HandshakeRun run;
    for (size_t i = 0; i < kIdleNewNames; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      HandshakeRun one = RunHandshakes(tls, proxy->port, 1, 1,
                                       [](size_t) { return NewName("idle"); });
      run.ms.insert(run.ms.end(), one.ms.begin(), one.ms.end());
      run.failed += one.failed;
      run.seconds += one.seconds;
    }
    Report(state, run);
  }
}

// 1000 handshakes started at once for one new name: the time of the last
// one ("last_ms"), and the processor time the proxy's processes use in the
// 2 s after every connection has closed ("cpu_ms_after"), when nothing
// should be left to do for them.
void ThousandAtOnce(benchmark::State& state, bool ours) {
  const InterceptingProxy* proxy = ProxyFor(state, ours);
  if (proxy == nullptr) return;
  ClientTls tls(proxy->ca_file);
  std::this_thread::sleep_for(kQuiet);
  for (auto _ : state) {
    const std::string name = NewName("thousand");
    HandshakeRun run = RunHandshakes(tls, proxy->port, kAtOnce, kAtOnce,
                                     [&](size_t) { return name; });
    Report(state, run);
    const double before = ProcessTreeCpuSeconds(proxy->pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["cpu_ms_after"] = (ProcessTreeCpuSeconds(proxy->pid) - before) * 1000;
    state.counters["last_ms"] = run.ms.empty() ? 0 : *std::max_element(run.ms.begin(), run.ms.end());
  }
}

// Plain requests through the proxy, idle and while 200 new names come at
// once: "plain_idle" and "plain_during_200_new_names" (items: requests).
void PlainDuringNewNames(benchmark::State& state, bool ours, bool with_new_names) {
  const InterceptingProxy* proxy = ProxyFor(state, ours);
  if (proxy == nullptr) return;
  ClientTls tls(proxy->ca_file);
  if (with_new_names) std::this_thread::sleep_for(kQuiet);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PlainProbe probe(proxy->port, proxy->plain_request);
    if (with_new_names) {
      HandshakeRun run = RunHandshakes(tls, proxy->port, 200, 200,
                                       [](size_t) { return NewName("loaded"); });
      state.counters["handshakes_failed"] = static_cast<double>(run.failed);
      state.counters["handshakes_s"] = run.seconds;
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    size_t failed = 0;
    std::vector<double> ms = probe.Finish(&failed);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    state.SetItemsProcessed(static_cast<int64_t>(ms.size()));
    std::vector<double> micros;
    for (double value : ms) micros.push_back(value * 1000);
    SetLatencyCounters(state, micros);
    state.counters["failed"] = static_cast<double>(failed);
    if (ms.empty()) state.SkipWithError("every plain request failed");
  }
}

void RegisterInterception() {
  for (const bool ours : {true, false}) {
    const std::string peer = ours ? "korva/" : "mitmdump/";
    auto add = [&](const std::string& name, auto function) {
      benchmark::RegisterBenchmark((peer + name).c_str(), function)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    };
    add("known_name", [ours](benchmark::State& state) { KnownName(state, ours); });
    add("new_name_idle", [ours](benchmark::State& state) { NewNameIdle(state, ours); });
    add("new_names_20_at_a_time", [ours](benchmark::State& state) {
      NewNames(state, ours, kRateNewNames, kRateParallel, "rate");
    });
    add("new_names_20_at_once", [ours](benchmark::State& state) {
      NewNames(state, ours, 20, 20, "twenty");
    });
    add("new_names_200_at_once", [ours](benchmark::State& state) {
      NewNames(state, ours, 200, 200, "twohundred");
    });
    add("thousand_at_once", [ours](benchmark::State& state) { ThousandAtOnce(state, ours); });
    add("plain_idle", [ours](benchmark::State& state) { PlainDuringNewNames(state, ours, false); });
    add("plain_during_200_new_names",
        [ours](benchmark::State& state) { PlainDuringNewNames(state, ours, true); });
  }
}

}  // namespace

// As root, everything runs in a network namespace of its own: the staged
// module takes its fixed ports there.
int main(int argc, char** argv) {
  // A proxy that closes a connection must not end the client.
  signal(SIGPIPE, SIG_IGN);
  RegisterInterception();
  if (geteuid() != 0) return RunBenchmarksWithRatios(argc, argv);
  int status = 1;
  if (!RunInNetworkNamespace([&] { status = RunBenchmarksWithRatios(argc, argv); })) {
    std::fprintf(stderr, "bench_tls_handshake: no network namespace\n");
    return 1;
  }
  return g_peers_failed ? 1 : status;
}
