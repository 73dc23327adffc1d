// Load and abuse against the staged AI-traffic module: the staged
// korva_framework (`debug`) with the module on 127.0.0.1:9011, fed from this
// process by keep-alive clients (plain and TLS-intercepted), slow and
// half-sent heads, idle connections and WebSocket tunnels with unfinished
// 32 MiB frames, while a probe times one normal request after another and
// the module's process is sampled for its resident memory.
//
// Run it inside a network namespace of the caller's own (root): the
// module's default ports are used. Every load is bounded in count and time
// and goes to loopback only. The bench prints the figures; the short form
// in the tests checks the counts and generous memory bounds, never times.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct ProxyLoadScale {
  size_t plain = 5000;
  size_t tls = 2000;
  size_t slowloris = 1000;
  size_t half_heads = 1000;
  size_t idle = 1000;
  size_t websockets = 100;
  // Payload bytes of each unfinished 32 MiB frame actually sent.
  size_t websocket_sent = (32 << 20) - (64 << 10);
  // The body of each upload and download, plain and TLS.
  uint64_t transfer = 4ull << 30;
  // Streamed answers whose first event is timed, one after another.
  size_t event_streams = 50;
  std::chrono::seconds slowloris_interval{5};
  // How long the probe runs during the slow-client attack.
  std::chrono::seconds attack{20};
  // The policy's idle_timeout (seconds) and the wait after the load before
  // the memory is taken again.
  uint64_t idle_timeout = 10;
  std::chrono::seconds settle{60};
  // The policy's max_connections; 0: the shipped one.
  uint64_t max_connections = 20000;

  static ProxyLoadScale Full() { return {}; }
  static ProxyLoadScale Short();
};

// Latencies of the probe's normal requests, in milliseconds.
struct ProbeFigures {
  size_t answered = 0;
  size_t failed = 0;
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

// One body through the proxy: the bytes that went through (all of them
// when complete, else as far as it came in its time), and the module's
// resident memory before and at its peak meanwhile.
struct TransferFigures {
  bool complete = false;
  uint64_t bytes = 0;
  double seconds = 0;
  size_t rss_before = 0;
  size_t rss_peak = 0;
};

struct ProxyLoadReport {
  bool started = false;
  std::string failure;

  size_t rss_idle = 0;
  size_t plain_answered = 0;
  size_t tls_answered = 0;
  ProbeFigures during_load;
  // Connections the kernel dropped meanwhile, its accept queue being full:
  // each costs its client a SYN retransmission.
  uint64_t listen_overflows = 0;
  size_t rss_load_peak = 0;
  size_t rss_after_load = 0;
  size_t flows_stored = 0;
  // The size of the dashboard's list of them: a floor for what the flow
  // store holds by its bounds.
  size_t flows_text_bytes = 0;

  ProbeFigures during_attack;
  size_t slowloris_closed = 0;
  size_t half_heads_closed = 0;
  size_t idle_closed = 0;
  // Seconds from the connection's start to its close by the proxy (median).
  double head_close_seconds = 0;
  double idle_close_seconds = 0;
  size_t rss_attack_peak = 0;

  TransferFigures plain_upload;
  TransferFigures plain_download;
  TransferFigures tls_upload;
  TransferFigures tls_download;
  // From the upstream sending a streamed answer's first event to the
  // client having it, in milliseconds.
  ProbeFigures first_event;

  size_t websockets_open = 0;
  // Frame bytes that reached the WebSocket upstream.
  uint64_t websocket_relayed = 0;
  size_t rss_before_websockets = 0;
  size_t rss_with_websockets = 0;
};

// Runs every scenario against a staged framework made in `folder`;
// `note` gets a line at each step.
ProxyLoadReport RunProxyLoad(const std::string& folder, const ProxyLoadScale& scale,
                             const std::function<void(const std::string&)>& note);
