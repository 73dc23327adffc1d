// The AI-traffic proxy under load and hostile clients, against the staged
// module (korva_framework debug) in a network namespace of its own: 5000
// plain and 2000 TLS-intercepted keep-alive clients at once, 1000
// slowloris, 1000 half-sent heads, 1000 idle connections and 100 WebSocket
// tunnels with unfinished 32 MiB frames; then 4 GiB up and down, plain and
// TLS, and streamed answers whose first event is timed. Printed: the counts served and
// closed, a normal request's p50/p99 during each load, and the module
// process's resident memory idle, under load, a minute after and with the
// tunnels. Needs root (the namespace); without it nothing runs.
// `bench_proxy_load --shipped-limits` runs it through the shipped policy's
// connection limits.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/NetworkNamespace.h"
#include "support/ProxyLoad.h"
#include "support/TempDir.h"

namespace {

std::string Mib(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

std::string Transfer(const TransferFigures& figures) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s%llu bytes in %.1f s, RSS %s before, peak %s (+%s)",
                figures.complete ? "" : "unfinished, ",
                static_cast<unsigned long long>(figures.bytes), figures.seconds,
                Mib(figures.rss_before).c_str(), Mib(figures.rss_peak).c_str(),
                Mib(figures.rss_peak > figures.rss_before ? figures.rss_peak - figures.rss_before : 0)
                    .c_str());
  return text;
}

std::string Probe(const ProbeFigures& figures) {
  char text[128];
  std::snprintf(text, sizeof(text), "%zu answered, %zu failed, p50 %.1f ms, p99 %.1f ms, max %.1f ms",
                figures.answered, figures.failed, figures.p50, figures.p99, figures.max);
  return text;
}

}  // namespace

// `--shipped-limits`: through the shipped policy's connection limits, in
// place of a limit above the load.
int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::printf("bench_proxy_load: needs root for its network namespace; skipped\n");
    return 0;
  }
  ProxyLoadScale scale = ProxyLoadScale::Full();
  if (argc > 1 && std::string(argv[1]) == "--shipped-limits") scale.max_connections = 0;
  TempDir dir;
  ProxyLoadReport report;
  const bool ran = RunInNetworkNamespace([&] {
    report = RunProxyLoad(dir.path(), scale, [](const std::string& line) {
      std::printf("-- %s\n", line.c_str());
      std::fflush(stdout);
    });
  });
  if (!ran || !report.started) {
    std::printf("bench_proxy_load: could not run: %s\n", report.failure.c_str());
    return 1;
  }
  std::printf("keep-alive clients answered: plain %zu/%zu, TLS %zu/%zu\n", report.plain_answered,
              scale.plain, report.tls_answered, scale.tls);
  std::printf("normal request during that load: %s; accept queue overflows: %llu\n",
              Probe(report.during_load).c_str(),
              static_cast<unsigned long long>(report.listen_overflows));
  std::printf("RSS idle %s, peak under load %s, %lld s after %s (flows stored: %zu, %s as "
              "the dashboard lists them)\n",
              Mib(report.rss_idle).c_str(), Mib(report.rss_load_peak).c_str(),
              static_cast<long long>(scale.settle.count()), Mib(report.rss_after_load).c_str(),
              report.flows_stored, Mib(report.flows_text_bytes).c_str());
  std::printf("normal request during slowloris/half heads/idle: %s\n",
              Probe(report.during_attack).c_str());
  std::printf("closed by the proxy: slowloris %zu/%zu, half-sent heads %zu/%zu (median %.1f s), "
              "idle %zu/%zu (median %.1f s, idle_timeout %llu s); RSS peak %s\n",
              report.slowloris_closed, scale.slowloris, report.half_heads_closed,
              scale.half_heads, report.head_close_seconds, report.idle_closed, scale.idle,
              report.idle_close_seconds, static_cast<unsigned long long>(scale.idle_timeout),
              Mib(report.rss_attack_peak).c_str());
  std::printf("bodies through the proxy (%s each):\n  plain upload   %s\n  plain download %s\n"
              "  TLS upload     %s\n  TLS download   %s\n",
              Mib(scale.transfer).c_str(), Transfer(report.plain_upload).c_str(),
              Transfer(report.plain_download).c_str(), Transfer(report.tls_upload).c_str(),
              Transfer(report.tls_download).c_str());
  std::printf("streamed answers, upstream's first event to the client: %s\n",
              Probe(report.first_event).c_str());
  std::printf("WebSocket tunnels open %zu/%zu with unfinished 32 MiB frames (%s sent each, %s "
              "relayed in all): RSS %s before, peak %s with them\n",
              report.websockets_open, scale.websockets, Mib(scale.websocket_sent).c_str(),
              Mib(report.websocket_relayed).c_str(), Mib(report.rss_before_websockets).c_str(),
              Mib(report.rss_with_websockets).c_str());
  return 0;
}
