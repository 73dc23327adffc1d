// An HTTP/2 server over TLS (ALPN "h2") on 127.0.0.1, built on nghttp2,
// whose first `goaway_connections` connections answer a request's HEADERS
// with GOAWAY(last_stream_id = that stream - 1, NO_ERROR): the server says
// it never acted on the request. Later connections answer each request 200
// with "answered on connection <n>". It counts connections and GOAWAYs and
// keeps each answered request's body.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestServerCert.h"

class GoawayH2Upstream {
 public:
  GoawayH2Upstream(const TestServerCert& cert, int goaway_connections);
  ~GoawayH2Upstream();
  GoawayH2Upstream(const GoawayH2Upstream&) = delete;
  GoawayH2Upstream& operator=(const GoawayH2Upstream&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }
  int goaways() const { return goaways_; }
  // The bodies of the requests answered 200, in order.
  std::vector<std::string> answered() const;

 private:
  struct Session;
  void Serve();
  void ServeConnection(int fd, int number);

  const int goaway_connections_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> goaways_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> answered_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};
