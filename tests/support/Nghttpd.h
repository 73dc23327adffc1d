// Debian's nghttpd (nghttp2-server) serving a folder over TLS with ALPN
// "h2" on a free port of 127.0.0.1, for the proxy's HTTP/2 upstream tests.
// The server ends (SIGKILL) with the object.
#pragma once

#include <signal.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/ChildProcess.h"
#include "platform/LastError.h"
#include "support/Eventually.h"
#include "support/LoopbackPorts.h"

class Nghttpd {
 public:
  // `folder` holds "key.pem" and "cert.pem" and the files to serve.
  explicit Nghttpd(const std::string& folder) {
    port_ = static_cast<uint16_t>(FreePortRange(1));
    LaunchSpec spec;
    spec.program = "/usr/sbin/nghttpd";
    spec.search_path = false;
    spec.argv = {spec.program,        "--address=127.0.0.1", "-d", folder, std::to_string(port_),
                 folder + "/key.pem", folder + "/cert.pem"};
    spec.env = ChildProcess::CallerEnvironment();
    spec.stdin_fd = LaunchSpec::kDevNull;
    spec.stdout_fd = LaunchSpec::kDevNull;
    child_ = ChildProcess::Start(spec);
    ready_ = child_ && Eventually([this] { return Accepts(); });
  }
  ~Nghttpd() {
    if (!child_) return;
    if (child_->Wait(0) == WAIT_TIMEOUT) kill(child_->pid(), SIGKILL);
    child_->Wait(ChildProcess::kInfinite);
  }
  Nghttpd(const Nghttpd&) = delete;
  Nghttpd& operator=(const Nghttpd&) = delete;

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

 private:
  bool Accepts() const {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::address_v4::loopback(), port_}, error);
    return !error;
  }

  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
};
