// The DNS proxy's local listener: two UDP sockets (IPv4 and IPv6, one port
// of 5353-5399) that receive the queries the redirect device diverts to
// them, each behind a redirect prefix naming the server the program
// addressed. A query is checked, given a verdict by the rule engine, given
// a proxy transaction id of its own and forwarded through the upstream
// sender; the answer goes back to the client with the client's id, behind
// the query's prefix, from the socket that received the query.
//
// The prefix names the server the proxy queries: only the redirect device
// may write it. Once the device has named the mark it puts on the queries
// it redirects (wfp_sdk's RedirectedQueryMark), a datagram without that
// mark (one a local program sent to the listener itself) is dropped and
// counted.
//
// Create, SetRuleEngine, SetSendFd, GetListenAddrs, SetVnicDnsInfo and
// Close run on the module's worker thread while the loop thread is not
// running (GetListenAddrs and SetVnicDnsInfo also while it runs); the
// request and answer path runs on the loop thread.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "datagram_batch.h"
#include "datagram_outbox.h"
#include "dns_packet.h"
#include "dns_target.h"
#include "pending_requests.h"
#include "rule_types.h"
#include "uv/dns_uv_dual_stack.h"
#include "uv/uv_poll.h"

namespace korva::dns {

class DnsUvLoop;
class RuleEngine;
class SendFd;
struct DnsResponseSource;

struct ListenAddr {
  std::string addr;
  uint16_t port = 0;
  int32_t family = kFamilyIpv4;
};

class RecvFd {
 public:
  static constexpr uint16_t kFirstPort = 5353;
  static constexpr uint16_t kLastPort = 5399;
  static constexpr size_t kReceiveBufferSize = 4096;

  explicit RecvFd(PendingRequests::Clock clock = std::chrono::steady_clock::now);
  ~RecvFd();
  RecvFd(const RecvFd&) = delete;
  RecvFd& operator=(const RecvFd&) = delete;

  // Binds both addresses on the first port of the range where IPv4 binds;
  // IPv6 failing there leaves the listener IPv4 only (degraded).
  bool Create(const std::string& ipv4, const std::string& ipv6, DnsUvLoop* loop);
  void SetRuleEngine(RuleEngine* ruleEngine) { m_ruleEngine = ruleEngine; }
  // Also routes the sender's answers to OnDnsResponse.
  void SetSendFd(SendFd* sendFd);
  std::vector<ListenAddr> GetListenAddrs() const;
  void SetVnicDnsInfo(const std::string& vnicDnsIp);
  std::string GetVnicDnsInfo() const { return m_vnicDnsIp; }
  // Lets go of the polls (their memory goes with the loop's close
  // notifications), closes the sockets and forgets the pending requests.
  void Close();

  // Loop thread.
  void OnClientReadable();
  // Queues the answer for its client; SendReplies sends what is queued.
  void OnDnsResponse(const DnsPacket& answer, const DnsResponseSource& source);
  void SendReplies();
  // Datagrams dropped for want of the device's mark.
  uint64_t UnmarkedDropped() const { return m_unmarkedDropped.load(); }

 private:
  // What a queued reply's log line tells.
  struct QueuedReply {
    std::string origDns;
    uint16_t proxyTxnId = 0;
    uint16_t origTxnId = 0;
  };
  struct Listener {
    DnsUvDualStack socket;
    UvHandlePtr<UvPoll> poll;
    ListenAddr endpoint;
    bool IsOpen() const { return socket.IsValid(); }
  };

  bool TryBind(Listener& listener, int32_t family, const std::string& address, uint16_t port);
  void Drain(Listener& listener);
  void ProcessDnsRequest(const Listener& listener, const uint8_t* bytes, size_t length,
                         const sockaddr_storage& client, socklen_t clientLength);
  void Forward(const RuleResult& verdict, PendingRequest request, const DnsPacket& message);
  static void CloseListener(Listener& listener);

  Listener m_ipv4;
  Listener m_ipv6;
  DnsUvLoop* m_uvLoop = nullptr;
  RuleEngine* m_ruleEngine = nullptr;
  SendFd* m_sendFd = nullptr;
  std::string m_vnicDnsIp;
  bool m_created = false;
  PendingRequests m_pending;
  DatagramBatch m_batch{kReceiveBufferSize};
  std::atomic<uint64_t> m_unmarkedDropped{0};  // read by any thread
  DatagramOutbox<QueuedReply> m_replies;
};

}  // namespace korva::dns
