// The proxy's plain HTTP/1.1 keep-alive scenario with the dashboard on
// (flows recorded into the store) and off, beside mitmdump in reverse mode
// and the direct connection, all to one upstream on 127.0.0.1 answering
// 1 KiB, in the same run: wrk, 2 threads, 10 connections, 3 s each.
// Prints requests per second, p50 and p99 and the ratios.
#include <utility>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "platform/ChildProcess.h"
#include "proxy/flow_store.h"
#include "support/FakeHttpUpstream.h"
#include "support/ProgramRun.h"
#include "support/ProxyHarness.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct Figures {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

double Millis(const std::string& value, const std::string& unit) {
  const double number = std::stod(value);
  if (unit == "us") return number / 1000;
  if (unit == "s") return number * 1000;
  return number;
}

// wrk with a Host header for `authority`, against `port`.
Figures Wrk(uint16_t port, const std::string& authority) {
  const ProgramRun run = RunProgram({"wrk", "-t2", "-c10", "-d3s", "--latency", "-H",
                                     "Host: " + authority,
                                     "http://127.0.0.1:" + std::to_string(port) + "/1k"});
  Figures figures;
  std::smatch match;
  if (std::regex_search(run.output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    figures.requests_per_second = std::stod(match[1]);
  }
  if (std::regex_search(run.output, match, std::regex(R"(50%\s+([0-9.]+)(us|ms|s))"))) {
    figures.p50_ms = Millis(match[1], match[2]);
  }
  if (std::regex_search(run.output, match, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) {
    figures.p99_ms = Millis(match[1], match[2]);
  }
  return figures;
}

uint16_t FreePort() {
  asio::io_context io;
  tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

bool Listening(uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

korva::ModulePolicy Policy(bool dashboard) {
  korva::ModulePolicy policy;
  policy.proxy.vundo_loopback = false;
  policy.logging.log_connections = false;
  policy.dashboard.enabled = dashboard;
  return policy;
}

void Print(const char* name, const Figures& f) {
  std::printf("%-22s %10.0f req/s   p50 %7.3f ms   p99 %7.3f ms\n", name, f.requests_per_second,
              f.p50_ms, f.p99_ms);
}

}  // namespace

int main() {
  asio::thread_pool blocking(1);
  korva::flow_store::init(1000, 65536, blocking.get_executor());
  FakeHttpUpstream upstream([](const FakeHttpUpstream::Request& request) {
    FakeHttpUpstream::Response response(http::status::ok, request.version());
    response.set(http::field::content_type, "text/plain");
    response.body() = std::string(1024, 'x');
    response.prepare_payload();
    return response;
  });
  const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());

  Figures on, off, mitm, direct;
  {
    ProxyHarness proxy(Policy(true));
    on = Wrk(proxy.port(), authority);
  }
  {
    ProxyHarness proxy(Policy(false));
    off = Wrk(proxy.port(), authority);
  }
  direct = Wrk(upstream.port(), authority);

  const uint16_t mitm_port = FreePort();
  LaunchSpec spec;
  spec.program = "mitmdump";
  spec.argv = {"mitmdump", "--mode", "reverse:http://" + authority, "--listen-host", "127.0.0.1",
               "--listen-port", std::to_string(mitm_port), "-q"};
  spec.env = ChildProcess::CallerEnvironment();
  spec.stdin_fd = LaunchSpec::kDevNull;
  spec.stdout_fd = LaunchSpec::kDevNull;
  std::unique_ptr<ChildProcess> mitmdump = ChildProcess::Start(spec);
  for (int i = 0; mitmdump && i < 300 && !Listening(mitm_port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (mitmdump && Listening(mitm_port)) mitm = Wrk(mitm_port, authority);
  if (mitmdump) {
    kill(mitmdump->pid(), SIGTERM);
    mitmdump->Wait(10000);
  }

  Print("korva dashboard on", on);
  Print("korva dashboard off", off);
  Print("mitmdump", mitm);
  Print("direct", direct);
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("req/s ratio on/off %.2f, on/mitmdump %.2f, off/mitmdump %.2f, on/direct %.2f\n",
              ratio(on.requests_per_second, off.requests_per_second),
              ratio(on.requests_per_second, mitm.requests_per_second),
              ratio(off.requests_per_second, mitm.requests_per_second),
              ratio(on.requests_per_second, direct.requests_per_second));
  std::printf("p50 ratio on/off %.2f, on/mitmdump %.2f, on/direct %.2f\n", ratio(on.p50_ms, off.p50_ms),
              ratio(on.p50_ms, mitm.p50_ms), ratio(on.p50_ms, direct.p50_ms));
  return 0;
}
