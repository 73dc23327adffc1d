// TCP ports on 127.0.0.1 for tests that must not share fixed ports.
#pragma once

#include <thread>

// A socket listening on a port of 127.0.0.1, holding the port while it
// lives. It sets SO_REUSEPORT, as a gRPC server does by default, so only a
// server that turns SO_REUSEPORT off is kept off the port. Connections are
// accepted and closed at once, as by a program that speaks another protocol.
class PortBlocker {
 public:
  // `port` 0: any free port.
  explicit PortBlocker(int port = 0);
  ~PortBlocker();
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;

  // The port held; 0 when the socket could not be set up.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread closer_;
};

// A socket listening on a free port of 127.0.0.1 for a test's own server;
// -1 on failure. `port` receives the port (0 on failure).
int ListenOnLoopback(int& port);

// The first of `count` consecutive ports that were all free a moment ago;
// 0 when none was found.
int FreePortRange(int count);
