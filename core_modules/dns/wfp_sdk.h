// The DNS proxy's client of the DNS redirect device: opens the device,
// hands it a redirect table and closes it again. One connection for the
// whole library, used from the proxy module's worker thread only.
//
// The table is what the device receives, byte for byte: counts in the
// machine's byte order, addresses and ports in network byte order.
#pragma once

#include <cstdint>

namespace korva::dns {

constexpr char kDnsRedirectDevicePath[] = "\\\\.\\{DD389F25-37AA-4D3C-B07D-8E75A6B73AA3}";
// Device type 0x9C40, function 0x818, buffered, read and write access.
constexpr uint32_t kDnsRedirectControlCode = 0x9C40E060;
constexpr uint32_t kDnsRedirectMaxEntries = 32;

#pragma pack(push, 1)
struct DnsRedirectEntryV4 {
  uint32_t origAddr;  // 0 matches any address
  uint16_t origPort;
  uint32_t redirectAddr;
  uint16_t redirectPort;
};

struct DnsRedirectEntryV6 {
  uint8_t origAddr[16];  // all zero matches any address
  uint16_t origPort;
  uint8_t redirectAddr[16];
  uint16_t redirectPort;
};

struct DnsRedirectArray {
  uint32_t v4Count;
  uint32_t v6Count;
  DnsRedirectEntryV4 v4Entries[kDnsRedirectMaxEntries];
  DnsRedirectEntryV6 v6Entries[kDnsRedirectMaxEntries];
};
#pragma pack(pop)

static_assert(sizeof(DnsRedirectEntryV4) == 12);
static_assert(sizeof(DnsRedirectEntryV6) == 36);
static_assert(sizeof(DnsRedirectArray) == 1544);

// True when connected, before or now.
bool WfpDriverConnect();
void WfpDriverDisconnect();
bool WfpDriverIsConnected();
// True when connected and the device has since closed its end (vundoDrv
// ended or restarted): the connection no longer reaches it.
bool WfpDriverLost();
// True when a device serves the path now (an open that is closed again,
// logging nothing).
bool WfpDriverServed();
// True when the device accepted the table. The device answers with the
// mark it puts on every query it redirects to a listener (SO_MARK), which
// a local sender without CAP_NET_ADMIN cannot put on a datagram.
bool SendDnsRedirectArray(const DnsRedirectArray* redirectArray);
// That mark, as the device last named it (it stays across a disconnect);
// 0 while no device named one, when the listener cannot tell redirected
// queries from others.
uint32_t RedirectedQueryMark();
// Replaces the device's table by one entry (any address, port 53) to
// listenIp and port, ipVersion 4 for IPv4 and any other value for IPv6; or,
// with enable false, by the empty table, and disconnects.
bool SendDnsRedirectControl(bool enable, int ipVersion, const char* listenIp, uint16_t port);

}  // namespace korva::dns
