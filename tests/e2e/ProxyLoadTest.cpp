// The short form of bench_proxy_load against the staged module, in a
// network namespace of the test's own: every keep-alive client answered,
// every slow, half-sent and idle connection closed by the proxy, large
// bodies and WebSocket frames passed through, streamed answers passed on
// event by event, and the module's memory within generous bounds. Times are printed, not checked.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/NetworkNamespace.h"
#include "support/ProxyLoad.h"
#include "support/RootOnly.h"
#include "support/TempDir.h"

namespace {

constexpr size_t kMiB = 1 << 20;

TEST(ProxyLoadTest, TheModuleServesEveryClientAndEndsEverySlowOne) {
  KORVA_REQUIRE_ROOT("the proxy module on its default ports in a namespace of its own");
  const ProxyLoadScale scale = ProxyLoadScale::Short();
  TempDir dir;
  ProxyLoadReport report;
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    report = RunProxyLoad(dir.path(), scale, [](const std::string& line) {
      std::printf("-- %s\n", line.c_str());
      std::fflush(stdout);
    });
  }));
  ASSERT_TRUE(report.started) << report.failure;
  EXPECT_EQ(report.plain_answered, scale.plain);
  EXPECT_EQ(report.tls_answered, scale.tls);
  EXPECT_GT(report.during_load.answered, 0u);
  EXPECT_EQ(report.slowloris_closed, scale.slowloris);
  EXPECT_EQ(report.half_heads_closed, scale.half_heads);
  EXPECT_EQ(report.idle_closed, scale.idle);
  EXPECT_EQ(report.websockets_open, scale.websockets);
  EXPECT_GE(report.websocket_relayed, scale.websockets * scale.websocket_sent);
  // Bodies pass through; none is held whole.
  for (const TransferFigures* transfer : {&report.plain_upload, &report.plain_download,
                                          &report.tls_upload, &report.tls_download}) {
    EXPECT_TRUE(transfer->complete);
    EXPECT_EQ(transfer->bytes, scale.transfer);
    EXPECT_LT(transfer->rss_peak, transfer->rss_before + 256 * kMiB);
    std::printf("body of %zu MiB in %.1f s, RSS +%zu MiB\n", transfer->bytes / kMiB,
                transfer->seconds, (transfer->rss_peak - transfer->rss_before) / kMiB);
  }
  // Each stream's first event reached the client before the upstream sent
  // the rest.
  EXPECT_EQ(report.first_event.answered, scale.event_streams);
  EXPECT_LT(report.rss_load_peak, 1024 * kMiB);
  EXPECT_LT(report.rss_attack_peak, 1024 * kMiB);
  // Each tunnel's frame start (1 MiB) is passed on, not kept.
  EXPECT_LT(report.rss_with_websockets, report.rss_before_websockets + 256 * kMiB);
  std::printf("p99 during load %.1f ms, during the slow clients %.1f ms; RSS idle %zu MiB, "
              "load %zu MiB, after %zu MiB, tunnels %zu MiB\n",
              report.during_load.p99, report.during_attack.p99, report.rss_idle / kMiB,
              report.rss_load_peak / kMiB, report.rss_after_load / kMiB,
              report.rss_with_websockets / kMiB);
}

}  // namespace
