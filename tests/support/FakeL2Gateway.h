// A layer-2 authorisation gateway on 127.0.0.1: answers each 8-byte
// request (u32 id, u16, u16, network order) with the 12-byte echo carrying
// the result its script gives, or with nothing. One request at a time, on a
// thread of its own; records where each request came from.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ScopedFd.h"

class FakeL2Gateway {
 public:
  struct Request {
    uint16_t source_port;  // host order
    uint16_t first;
    uint16_t second;
  };
  // The result for a request; none: no answer.
  using Script = std::function<std::optional<uint32_t>(const Request&)>;

  explicit FakeL2Gateway(Script script) : script_(std::move(script)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeL2Gateway() {
    stop_ = true;
    thread_.join();
  }
  FakeL2Gateway(const FakeL2Gateway&) = delete;
  FakeL2Gateway& operator=(const FakeL2Gateway&) = delete;

  uint16_t port() const { return port_; }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{socket_.get(), POLLIN, 0};
      if (poll(&ready, 1, 20) != 1) continue;
      uint8_t bytes[64];
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const ssize_t got = recvfrom(socket_.get(), bytes, sizeof bytes, 0,
                                   reinterpret_cast<sockaddr*>(&peer), &length);
      if (got != 8) continue;
      uint16_t first, second;
      std::memcpy(&first, bytes + 4, 2);
      std::memcpy(&second, bytes + 6, 2);
      const Request request{ntohs(peer.sin_port), ntohs(first), ntohs(second)};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      const std::optional<uint32_t> result = script_(request);
      if (!result) continue;
      const uint32_t wire = htonl(*result);
      std::memcpy(bytes + 8, &wire, 4);
      sendto(socket_.get(), bytes, 12, 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
  }

  Script script_;
  ScopedFd socket_{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
