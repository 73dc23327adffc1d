#include "uv/dns_uv_dual_stack.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "dns_target.h"
#include "log/LogUtils.h"
#include "uv/udp_socket_setup.h"

namespace korva::dns {

DnsUvDualStack::DnsUvDualStack(DnsUvDualStack&& other) noexcept
    : m_socket(std::exchange(other.m_socket, kInvalidSocket)),
      m_family(std::exchange(other.m_family, 0)) {}

DnsUvDualStack& DnsUvDualStack::operator=(DnsUvDualStack&& other) noexcept {
  if (this != &other) {
    Close();
    m_socket = std::exchange(other.m_socket, kInvalidSocket);
    m_family = std::exchange(other.m_family, 0);
  }
  return *this;
}

bool DnsUvDualStack::CreateSocket(int32_t family) {
  Close();
  const int socketFamily = ToSocketFamily(family);
  if (socketFamily < 0) return false;
  int sock = socket(socketFamily, SOCK_DGRAM, 0);
  if (sock < 0) {
    KLOG_ERROR("DnsUvDualStack::CreateSocket: socket() failed, wserr=%d", errno);
    return false;
  }
  m_socket = sock;
  m_family = family;
  return true;
}

bool DnsUvDualStack::BindSocket(const std::string& address, uint16_t port) {
  if (!IsValid()) return false;
  return PrepareAndBindUdp(m_socket, m_family, address, port);
}

void DnsUvDualStack::Close() {
  if (!IsValid()) return;
  close(m_socket);
  m_socket = kInvalidSocket;
  m_family = 0;
}

}  // namespace korva::dns
