#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// A socket bound to 127.0.0.1:`port` (0: any), or -1. `port` receives the
// bound port.
int BindLoopback(int& port, bool reusePort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // Connections of an earlier holder that linger in TIME_WAIT do not count.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (reusePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int ListenOnLoopback(int& port) {
  port = 0;
  const int fd = BindLoopback(port, false);
  if (fd >= 0 && listen(fd, 16) == 0) return fd;
  if (fd >= 0) close(fd);
  port = 0;
  return -1;
}

PortBlocker::PortBlocker(int port) : port_(port) {
  fd_ = BindLoopback(port_, true);
  if (fd_ >= 0 && listen(fd_, 16) != 0) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    port_ = 0;
    return;
  }
  closer_ = std::thread([fd = fd_] {
    int connection;
    while ((connection = accept(fd, nullptr, nullptr)) >= 0 || errno == EINTR) {
      if (connection >= 0) close(connection);
    }
  });
}

PortBlocker::~PortBlocker() {
  if (fd_ < 0) return;
  shutdown(fd_, SHUT_RDWR);  // ends the accept loop
  closer_.join();
  close(fd_);
}

int FreePortRange(int count) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int first = 0;
    std::vector<int> fds;
    int fd = BindLoopback(first, false);
    if (fd < 0) continue;
    fds.push_back(fd);
    for (int i = 1; i < count && first + i <= 65535; ++i) {
      int port = first + i;
      fd = BindLoopback(port, false);
      if (fd < 0) break;
      fds.push_back(fd);
    }
    const bool all = static_cast<int>(fds.size()) == count;
    for (int held : fds) close(held);
    if (all) return first;
  }
  return 0;
}
