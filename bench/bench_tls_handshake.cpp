// Full TLS handshakes per second against the interception's server side
// (tls_proxy::build_server_config over Asio, one connection at a time on
// 127.0.0.1) beside `openssl s_server` with the same leaf and key, both
// driven by `openssl s_time -new` for a fixed time, TLS 1.3 and TLS 1.2.
// Also the time of one leaf through the certificate provider against an
// in-process stand-in of the certificate manager (RSA-2048 key generation
// dominates; each TLS connection's empty cache pays it once).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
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
#include "support/ProgramRun.h"
#include "support/RatioReporter.h"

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
    korva::TlsProxy proxy(korva::ModulePolicy::defaults(), provider.clone_box());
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

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv); }
