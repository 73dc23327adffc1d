// How long an answer's head takes from its upstream to the client: the
// upstream (TLS, on 127.0.0.1) sends the head of a streamed answer and
// holds the body back until the client has the head; curl, over HTTP/1.1
// and over HTTP/2, is the client, straight to the upstream and through the
// proxy (in this process, one single-threaded runtime per connection as
// the module has them). Printed per path: the median and the 90th
// percentile of the time from the upstream's write of the head to curl's
// first header line on its standard output (dumped with -D, which curl
// writes as it comes; -i holds the head back until the body begins), over a bounded number of
// rounds. Curl's own part (its parsing and the pipe) is in each figure, so
// through the proxy less straight is what the proxy adds.
#include <utility>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "module_defs/module_policy.h"
#include "support/PipedChild.h"
#include "support/ProxyHarness.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedUpstream.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 40;

struct Path {
  const char* name;
  bool through_proxy;
  bool h2;
};

// One round: microseconds from the upstream's head to curl's, or -1.
double Round(const Path& path, const ProxyHarness& proxy, const TestServerCert& cert,
             const TempDir& dir) {
  std::promise<Clock::time_point> head_sent;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ScriptedUpstream upstream(
      [&](Peer& peer) {
        peer.NoDelay();
        peer.ReadUntil("\r\n\r\n");
        const Clock::time_point now = Clock::now();
        peer.Write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
        head_sent.set_value(now);
        released.wait_for(std::chrono::seconds(10));
        peer.Write("7\r\ndata: 1\r\n0\r\n\r\n");
      },
      cert.config);
  const std::string name = "localhost:" + std::to_string(upstream.port());
  const uint16_t port = path.through_proxy ? proxy.port() : upstream.port();
  const std::string ca = path.through_proxy ? dir.Sub("proxy-ca.pem") : dir.Sub("cert.pem");
  PipedChild curl({"/usr/bin/curl", "-sS", "-N", "-D", "/dev/stdout",
                   path.h2 ? "--http2" : "--http1.1", "--cacert", ca, "--connect-to",
                   name + ":127.0.0.1:" + std::to_string(port), "https://" + name + "/sse"});
  std::future<Clock::time_point> sent = head_sent.get_future();
  const bool seen = !curl.WaitForText("HTTP/").empty();
  const Clock::time_point arrived = Clock::now();
  release.set_value();
  curl.WaitForExit();
  if (!seen || sent.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return -1;
  return std::chrono::duration<double, std::micro>(arrived - sent.get()).count();
}

}  // namespace

int main() {
  TempDir dir;
  TestServerCert cert("localhost");
  std::ofstream(dir.Sub("cert.pem")) << cert.pem;
  ScopedEnv trust("SSL_CERT_FILE", dir.Sub("cert.pem"));
  ScopedEnv no_dir("SSL_CERT_DIR", dir.path());
  korva::ModulePolicy policy;
  policy.proxy.vundo_loopback = false;
  ProxyHarness proxy(policy);
  std::ofstream(dir.Sub("proxy-ca.pem")) << proxy.ca_pem();

  const Path paths[] = {{"HTTP/1.1 straight", false, false},
                        {"HTTP/1.1 through the proxy", true, false},
                        {"HTTP/2 client through the proxy", true, true}};
  for (const Path& path : paths) {
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
      const double micros = Round(path, proxy, cert, dir);
      if (micros >= 0) times.push_back(micros);
    }
    if (times.empty()) {
      std::printf("%-34s no head seen\n", path.name);
      return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-34s head to client: median %7.0f us, p90 %7.0f us (%zu rounds)\n", path.name,
                times[times.size() / 2], times[times.size() * 9 / 10], times.size());
  }
  return 0;
}
