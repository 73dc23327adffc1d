// Whether another local user could take a UDP port over: a child process
// turned into `nobody` binds `local` with SO_REUSEADDR and SO_REUSEPORT set,
// as a process that wants the datagrams sent to the port would. Needs root
// (to change user).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr uid_t kNobody = 65534;

// True when the child's bind succeeded.
inline bool OtherUserBindsUdp(const sockaddr_storage& local) {
  const socklen_t length =
      local.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const int fd = socket(local.ss_family, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    if (local.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    _exit(bind(fd, reinterpret_cast<const sockaddr*>(&local), length) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
