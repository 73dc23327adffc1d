// A blocking TCP client of a port on 127.0.0.1 for tests: connects, sends,
// and reads with a generous 10-second limit per read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~LoopbackClient() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }
  // The client's own port.
  uint16_t local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  bool Send(const std::string& data) const {
    return send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Up to `count` bytes; fewer when the peer closes or the limit passes.
  std::string Read(size_t count) const {
    std::string data;
    char buffer[4096];
    while (data.size() < count) {
      const ssize_t got = recv(fd_, buffer, std::min(sizeof(buffer), count - data.size()), 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }
  // What the peer sends until it closes.
  std::string ReadAll() const { return Read(SIZE_MAX); }
  // Sends `data` and reads as many bytes back: an echo's answer.
  std::string Exchange(const std::string& data) const {
    return Send(data) ? Read(data.size()) : std::string();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The whole answer of a one-request HTTP/1.1 GET to 127.0.0.1:`port`,
// with the header lines of `headers` ("Name: value", no line end) added.
inline std::string HttpGet(uint16_t port, const std::string& path,
                           const std::string& headers = "") {
  LoopbackClient client(port);
  if (!client.connected()) return {};
  client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\n" + (headers.empty() ? "" : headers + "\r\n") + "Connection: close\r\n\r\n");
  return client.ReadAll();
}
