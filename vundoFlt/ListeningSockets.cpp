#include "vundoFlt/ListeningSockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ScopedFd.h"

namespace {

std::optional<ListeningSocket> Listener(int fd) {
  int value = 0;
  socklen_t length = sizeof(value);
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value != 1) {
    return std::nullopt;
  }
  length = sizeof(value);
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &value, &length) != 0 || value != IPPROTO_TCP) {
    return std::nullopt;
  }
  sockaddr_storage local{};
  socklen_t size = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return std::nullopt;
  ListeningSocket socket{};
  if (local.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
    socket.family = AF_INET;
    std::memcpy(socket.addr, &v4->sin_addr, 4);
    socket.port = ntohs(v4->sin_port);
  } else if (local.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
    socket.family = AF_INET6;
    std::memcpy(socket.addr, &v6->sin6_addr, 16);
    socket.port = ntohs(v6->sin6_port);
  } else {
    return std::nullopt;
  }
  length = sizeof(socket.cookie);
  if (getsockopt(fd, SOL_SOCKET, SO_COOKIE, &socket.cookie, &length) != 0) return std::nullopt;
  return socket;
}

}  // namespace

std::vector<ListeningSocket> ListeningSocketsOf(uint32_t pid) {
  std::vector<ListeningSocket> found;
  ScopedFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) return found;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr) return found;
  while (dirent* entry = readdir(fds)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    char target[64] = {};
    const std::string link = folder + "/" + entry->d_name;
    const ssize_t got = readlink(link.c_str(), target, sizeof(target) - 1);
    if (got <= 0 || std::strncmp(target, "socket:", 7) != 0) continue;
    ScopedFd copy(static_cast<int>(syscall(SYS_pidfd_getfd, process.get(), number, 0)));
    if (!copy.valid()) continue;
    if (auto socket = Listener(copy.get())) found.push_back(*socket);
  }
  closedir(fds);
  return found;
}
