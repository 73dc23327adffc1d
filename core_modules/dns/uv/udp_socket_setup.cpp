#include "uv/udp_socket_setup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "dns_target.h"

namespace korva::dns {

bool PrepareAndBindUdp(int sock, int32_t family, const std::string& address, uint16_t port) {
  // No address reuse: with it Linux lets any local user bind the same port
  // and take the datagrams meant for this socket.
  const int one = 1;
  const int flags = fcntl(sock, F_GETFD);
  if (flags < 0 || fcntl(sock, F_SETFD, flags | FD_CLOEXEC) != 0) return false;
  if (family == kFamilyIpv6 &&
      setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0) {
    return false;
  }
  if (family == kFamilyIpv4) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &local.sin_addr) == 1 &&
           bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  }
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_port = htons(port);
  return inet_pton(AF_INET6, address.c_str(), &local.sin6_addr) == 1 &&
         bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
}

}  // namespace korva::dns
