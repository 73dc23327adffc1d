// One UDP socket of the DNS proxy's listener, IPv4 or IPv6: created, given
// the listener's options (address reuse, not inherited by child processes,
// IPv6 only) and bound to a literal address and a port. The listener keeps
// two, on 127.0.0.1 and ::1 with the same port.
#pragma once

#include <cstdint>
#include <string>

namespace korva::dns {

class DnsUvDualStack {
 public:
  static constexpr int kInvalidSocket = -1;

  DnsUvDualStack() = default;
  ~DnsUvDualStack() { Close(); }
  DnsUvDualStack(const DnsUvDualStack&) = delete;
  DnsUvDualStack& operator=(const DnsUvDualStack&) = delete;
  DnsUvDualStack(DnsUvDualStack&& other) noexcept;
  DnsUvDualStack& operator=(DnsUvDualStack&& other) noexcept;

  // Closes any held socket, then opens one of `family` (2 or 23).
  bool CreateSocket(int32_t family);
  // Sets the options and binds `address` (a numeric literal of the held
  // family, no name lookup) and `port` (host order). Writes no log line.
  bool BindSocket(const std::string& address, uint16_t port);
  void Close();

  int GetSocket() const { return m_socket; }
  int32_t GetFamily() const { return m_family; }
  bool IsValid() const { return m_socket != kInvalidSocket; }

 private:
  int m_socket = kInvalidSocket;
  int32_t m_family = 0;
};

}  // namespace korva::dns
