// UDP sockets bound to local addresses of the machine's network
// interfaces, so that what is sent from one leaves through the interface
// that owns the address. The virtual adapter (VNIC), recognised by its
// IPv4 address, gets an IPv4 socket and, when asked, an IPv6 socket on the
// given address; unless asked for the VNIC alone, every other interface
// that is up and has an IPv4 address gets one socket on its first IPv4 and
// one on its first IPv6 address. Ports are the kernel's choice.
//
// Interfaces are those of getifaddrs in interface-index order, each with
// its addresses in the order getifaddrs gives them; up means IFF_UP and
// IFF_RUNNING; the friendly name is the interface name. IPv6 link-local
// addresses are left out: without their interface scope no bind takes
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva::dns {

class SendUvDualStack {
 public:
  static constexpr int kInvalidSocket = -1;

  struct BoundSocket {
    int sock = kInvalidSocket;
    int32_t family = 0;  // 2 or 23
    std::string localIp;
    std::string adapterName;
  };

  struct AdapterAddress {
    std::string ip;
    std::string adapterName;
    int32_t family = 0;
  };

  SendUvDualStack() = default;
  ~SendUvDualStack() { CloseAll(); }
  SendUvDualStack(const SendUvDualStack&) = delete;
  SendUvDualStack& operator=(const SendUvDualStack&) = delete;

  // True when every step succeeded and at least one socket is bound; a
  // failed Create holds no socket.
  bool Create(const std::string& vnicIp, const std::string& vnicIpv6, bool vnicOnly);
  // The first open socket of `family`, or kInvalidSocket.
  int GetSocket(int32_t family) const;
  void CloseAll();

  const std::vector<BoundSocket>& Sockets() const { return m_sockets; }

  // The unicast addresses of the interfaces that are up.
  static bool EnumerateAdapters(std::vector<AdapterAddress>* out);

 private:
  bool BindAdapterSockets(const std::vector<AdapterAddress>& list, const std::string& vnicIp,
                          const std::string& vnicIpv6, bool vnicOnly);
  bool CreateVnicSocket(const AdapterAddress& entry, const std::string& vnicIpv6,
                        std::vector<std::string>& served);
  bool CreatePhysicalSockets(const std::vector<AdapterAddress>& list,
                             const std::string& adapterName, const std::string& vnicIp,
                             std::vector<std::string>& served);
  bool CreateBoundSocket(const std::string& ip, const std::string& adapterName, int32_t family);

  std::vector<BoundSocket> m_sockets;
};

}  // namespace korva::dns
