#include "platform/TcpSocketOwner.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The address and port of a sockaddr_in or sockaddr_in6 into `id`'s source
// or destination part.
void Fill(const sockaddr* address, __be16* port, __be32* words) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    *port = in->sin_port;
    std::memcpy(words, &in->sin_addr, sizeof(in->sin_addr));
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    *port = in6->sin6_port;
    std::memcpy(words, &in6->sin6_addr, sizeof(in6->sin6_addr));
  }
}

}  // namespace

TcpSocketOwner::TcpSocketOwner()
    : fd_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

TcpSocketOwner::~TcpSocketOwner() {
  if (fd_ >= 0) close(fd_);
}

std::optional<TcpSocketOwner::Owner> TcpSocketOwner::Ask(const sockaddr* source,
                                                         const sockaddr* destination, int family) {
  if (fd_ < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  static std::atomic<uint32_t> sequence{0};
  message.header.nlmsg_seq = ++sequence;
  message.request.sdiag_family = static_cast<uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  Fill(source, &message.request.id.idiag_sport, message.request.id.idiag_src);
  if (destination != nullptr) {
    Fill(destination, &message.request.id.idiag_dport, message.request.id.idiag_dst);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd_, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) != static_cast<ssize_t>(sizeof(message))) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char answer[8192];
  for (;;) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 1000) != 1) return std::nullopt;
    const ssize_t got = recv(fd_, answer, sizeof(answer), 0);
    if (got < 0) return std::nullopt;
    size_t left = static_cast<size_t>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != message.header.nlmsg_seq) continue;  // a late answer
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return Owner{diag->idiag_uid, diag->idiag_inode};
    }
  }
}

std::optional<TcpSocketOwner::Owner> TcpSocketOwner::OfPeer(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t local_length = sizeof(local), peer_length = sizeof(peer);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
      (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
    return std::nullopt;
  }
  // The peer's socket: its source is our destination.
  return Ask(reinterpret_cast<sockaddr*>(&peer), reinterpret_cast<sockaddr*>(&local),
             peer.ss_family);
}

std::optional<TcpSocketOwner::Owner> TcpSocketOwner::OfListener(const sockaddr* address,
                                                                socklen_t /*length*/) {
  if (address->sa_family != AF_INET && address->sa_family != AF_INET6) return std::nullopt;
  return Ask(address, nullptr, address->sa_family);
}

pid_t TcpSocketOwner::ProcessOfSocket(uint64_t inode) {
  if (inode == 0) return 0;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (found == 0) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid <= 0) continue;
    const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr) continue;
    while (const dirent* fd = readdir(dir)) {
      char target[64];
      const ssize_t n =
          readlinkat(dirfd(dir), fd->d_name, target, sizeof(target) - 1);
      if (n > 0 && wanted.compare(0, wanted.size(), target, static_cast<size_t>(n)) == 0 &&
          static_cast<size_t>(n) == wanted.size()) {
        found = pid;
        break;
      }
    }
    closedir(dir);
  }
  closedir(proc);
  return found;
}
