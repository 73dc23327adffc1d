// Client side of the handshake benchmarks: timed TLS handshakes with a
// server name of the caller's choosing against a port on 127.0.0.1, alone
// or many at once, and a probe that times plain HTTP requests meanwhile.
// Every wait is bounded (60 s a read or write).
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A client context that verifies the server against `ca_file` (PEM).
struct ClientTls {
  explicit ClientTls(const std::string& ca_file);
  ~ClientTls();
  ClientTls(const ClientTls&) = delete;
  ClientTls& operator=(const ClientTls&) = delete;
  SSL_CTX* ctx = nullptr;
};

// Milliseconds from the start of the connect to a completed, verified
// handshake for `name`; nothing when either failed.
std::optional<double> TimedHandshake(const ClientTls& tls, uint16_t port, const std::string& name);

struct HandshakeRun {
  std::vector<double> ms;  // of those that succeeded
  size_t failed = 0;
  double seconds = 0;  // wall time of the whole run
};
// `count` handshakes, `parallel` at a time, the i-th for `name_of(i)`.
HandshakeRun RunHandshakes(const ClientTls& tls, uint16_t port, size_t count, size_t parallel,
                           const std::function<std::string(size_t)>& name_of);

// Sends `request` on a new connection to `port` every 20 ms and times the
// whole answer, until Finish.
class PlainProbe {
 public:
  PlainProbe(uint16_t port, std::string request);
  ~PlainProbe();
  // Stops; the times of the answered requests (ms) and the failures.
  std::vector<double> Finish(size_t* failed);

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<double> ms_;
  size_t failed_ = 0;
  std::thread thread_;
};
