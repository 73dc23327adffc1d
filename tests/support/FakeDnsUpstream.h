// A DNS server stand-in on UDP port 53 of the given addresses, served by a
// thread of its own: it answers every query with the query's own bytes and
// the response bit set, and remembers where each address's last query came
// from, so that a test can send the querier datagrams of its choice from
// the server's own address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FakeDnsUpstream {
 public:
  explicit FakeDnsUpstream(const std::vector<std::string>& addresses, uint16_t port = 53)
      : wake_(eventfd(0, EFD_CLOEXEC)) {
    for (const std::string& address : addresses) {
      int fd = BindUdp(address, port);
      if (fd < 0) return;
      sockets_[address] = fd;
    }
    ok_ = wake_ >= 0;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~FakeDnsUpstream() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!write(wake_, &one, sizeof(one));
      thread_.join();
    }
    for (auto& [address, fd] : sockets_) close(fd);
    if (wake_ >= 0) close(wake_);
  }
  FakeDnsUpstream(const FakeDnsUpstream&) = delete;
  FakeDnsUpstream& operator=(const FakeDnsUpstream&) = delete;

  bool ok() const { return ok_; }

  // While false, queries are counted and remembered but not answered.
  void SetAnswering(bool answering) {
    std::lock_guard<std::mutex> lock(mutex_);
    answering_ = answering;
  }

  // Queries received on `address` so far.
  size_t Queries(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[address];
  }

  // The source of the last query to `address`, waiting up to 10 s for one.
  std::optional<sockaddr_storage> WaitQuerySource(const std::string& address) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return sources_.count(address) > 0; })) {
      return std::nullopt;
    }
    return sources_[address];
  }

  // Sends `bytes` from the server socket of `address` to `to`.
  bool SendFrom(const std::string& address, const std::vector<uint8_t>& bytes,
                const sockaddr_storage& to) {
    auto it = sockets_.find(address);
    return it != sockets_.end() && SendTo(it->second, bytes, to);
  }

  static bool SendTo(int fd, const std::vector<uint8_t>& bytes, const sockaddr_storage& to) {
    socklen_t length = to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  length) == static_cast<ssize_t>(bytes.size());
  }

  // A UDP socket bound to `address` (IPv4 or IPv6 text) and `port`; -1 on
  // failure.
  static int BindUdp(const std::string& address, uint16_t port) {
    sockaddr_storage local{};
    socklen_t length;
    if (!Parse(address, port, &local, &length)) return -1;
    int fd = socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static bool Parse(const std::string& address, uint16_t port, sockaddr_storage* out,
                    socklen_t* length) {
    std::memset(out, 0, sizeof(*out));
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      *length = sizeof(sockaddr_in);
      return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      *length = sizeof(sockaddr_in6);
      return true;
    }
    return false;
  }

 private:
  void Run() {
    std::vector<pollfd> fds = {{wake_, POLLIN, 0}};
    std::vector<std::string> names = {""};
    for (auto& [address, fd] : sockets_) {
      fds.push_back({fd, POLLIN, 0});
      names.push_back(address);
    }
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        sockaddr_storage from{};
        socklen_t from_length = sizeof(from);
        ssize_t got = recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
        if (got <= 0) continue;
        bool answer;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          sources_[names[i]] = from;
          ++counts_[names[i]];
          answer = answering_;
        }
        changed_.notify_all();
        if (answer && got >= 3) {
          std::vector<uint8_t> reply(buffer.begin(), buffer.begin() + got);
          reply[2] |= 0x80;
          SendTo(fds[i].fd, reply, from);
        }
      }
    }
  }

  int wake_;
  bool ok_ = false;
  std::map<std::string, int> sockets_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answering_ = true;
  std::map<std::string, sockaddr_storage> sources_;
  std::map<std::string, size_t> counts_;
  std::thread thread_;
};
