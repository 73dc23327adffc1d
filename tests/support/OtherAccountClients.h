// Connections to a port on 127.0.0.1 held by another local account: a
// child turned into `nobody` opens them one after another, sends each the
// request (by default one byte) and reads the start of its answer (by
// default the byte's echo), then holds them all open until the object goes.
// With no answer awaited, a connection counts once its request is sent.
// The child makes system calls only (no allocation): it is forked from a
// test process whose other threads may hold the allocator's locks.
// Needs root (to change user).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

class OtherAccountClients {
 public:
  static constexpr int kMost = 256;
  static constexpr uid_t kNobody = 65534;

  static constexpr size_t kLongestAnswer = 64;

  OtherAccountClients(uint16_t port, int count, std::string request = "x",
                      std::string answer = "x")
      : request_(std::move(request)), answer_(std::move(answer)) {
    if (count > kMost || answer_.size() > kLongestAnswer || pipe(answers_) != 0 ||
        pipe(done_) != 0) {
      return;
    }
    child_ = fork();
    if (child_ == 0) RunChild(port, count);
    close(answers_[1]);
    close(done_[0]);
    answers_[1] = done_[0] = -1;
  }
  ~OtherAccountClients() {
    for (int fd : {answers_[0], answers_[1], done_[0], done_[1]}) {
      if (fd >= 0) close(fd);
    }
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  OtherAccountClients(const OtherAccountClients&) = delete;
  OtherAccountClients& operator=(const OtherAccountClients&) = delete;

  // One character a connection, in order: '1' answered as awaited, '0'
  // not (closed, refused or silent for 10 seconds). Empty when the child
  // failed.
  std::string Served() {
    std::string served;
    char buffer[kMost];
    ssize_t got;
    while ((got = read(answers_[0], buffer, sizeof(buffer))) > 0) {
      served.append(buffer, static_cast<size_t>(got));
      if (served.find('\n') != std::string::npos) break;
    }
    const size_t end = served.find('\n');
    return end == std::string::npos ? std::string() : served.substr(0, end);
  }

 private:
  [[noreturn]] void RunChild(uint16_t port, int count) {
    close(answers_[0]);
    close(done_[1]);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    char served[kMost + 1];
    for (int i = 0; i < count; ++i) served[i] = Answered(port) ? '1' : '0';
    served[count] = '\n';
    if (write(answers_[1], served, count + 1) != count + 1) _exit(3);
    char c;
    (void)!read(done_[0], &c, 1);
    _exit(0);
  }

  // Left open on purpose: the child holds its connections until it ends.
  bool Answered(uint16_t port) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        send(fd, request_.data(), request_.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request_.size())) {
      return false;
    }
    char got[kLongestAnswer];
    size_t have = 0;
    while (have < answer_.size()) {
      const ssize_t n = recv(fd, got + have, answer_.size() - have, 0);
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    return memcmp(got, answer_.data(), answer_.size()) == 0;
  }

  const std::string request_;
  const std::string answer_;
  pid_t child_ = -1;
  int answers_[2] = {-1, -1};
  int done_[2] = {-1, -1};
};
