#include "support/TlsHandshakes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A connected socket to 127.0.0.1:`port` whose reads and writes give up
// after 60 s; -1 on failure.
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ClientTls::ClientTls(const std::string& ca_file) : ctx(SSL_CTX_new(TLS_client_method())) {
  SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Every handshake is a full one, as a new client's is.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
}

ClientTls::~ClientTls() { SSL_CTX_free(ctx); }

std::optional<double> TimedHandshake(const ClientTls& tls, uint16_t port, const std::string& name) {
  const auto start = Clock::now();
  const int fd = Connect(port);
  if (fd < 0) return std::nullopt;
  SSL* ssl = SSL_new(tls.ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, name.c_str());
  SSL_set1_host(ssl, name.c_str());
  const bool ok = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
  const double ms = MsSince(start);
  if (ok) SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
  if (!ok) return std::nullopt;
  return ms;
}

HandshakeRun RunHandshakes(const ClientTls& tls, uint16_t port, size_t count, size_t parallel,
                           const std::function<std::string(size_t)>& name_of) {
  HandshakeRun run;
  std::mutex mutex;
  std::atomic<size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (size_t t = 0; t < parallel; ++t) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) {
        const std::optional<double> ms = TimedHandshake(tls, port, name_of(i));
        std::lock_guard<std::mutex> lock(mutex);
        if (ms) {
          run.ms.push_back(*ms);
        } else {
          ++run.failed;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  run.seconds = MsSince(start) / 1000;
  return run;
}

PlainProbe::PlainProbe(uint16_t port, std::string request)
    : thread_([this, port, request = std::move(request)] {
        while (!done_) {
          const auto start = Clock::now();
          const int fd = Connect(port);
          std::string answer;
          if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t got; (got = recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
              answer.append(buffer, static_cast<size_t>(got));
            }
          }
          if (fd >= 0) close(fd);
          const double ms = MsSince(start);
          {
            std::lock_guard<std::mutex> lock(mutex_);
            if (answer.rfind("HTTP/1.1 200", 0) == 0) {
              ms_.push_back(ms);
            } else {
              ++failed_;
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }) {}

PlainProbe::~PlainProbe() {
  size_t failed = 0;
  Finish(&failed);
}

std::vector<double> PlainProbe::Finish(size_t* failed) {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  *failed = failed_;
  return ms_;
}
