#include "recv_fd.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "common/IpUtils.h"
#include "log/LogUtils.h"
#include "platform/LogText.h"
#include "request_parse.h"
#include "rule_engine.h"
#include "send_fd.h"
#include "wfp_sdk.h"
#include "uv/dns_uv_loop.h"

namespace korva::dns {
namespace {

uint16_t ReadTxnId(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] << 8 | bytes[1]) : 0;
}

// A copy of `packet` with `id` as its transaction id.
DnsPacket RewriteTxnId(const DnsPacket& packet, uint16_t id) {
  DnsPacket copy = packet;
  if (copy.length >= 2 && copy.data.size() >= 2) {
    copy.data[0] = static_cast<uint8_t>(id >> 8);
    copy.data[1] = static_cast<uint8_t>(id);
  }
  return copy;
}

const char* ProbeName(int32_t family) {
  return family == kFamilyIpv4 ? "TryBindIpv4" : "TryBindIpv6";
}

void OnClientReadableSlot(void* owner) { static_cast<RecvFd*>(owner)->OnClientReadable(); }

// Each datagram read comes with the mark its packet carried.
bool ReceiveMarks(int sock) {
  const int on = 1;
  return setsockopt(sock, SOL_SOCKET, SO_RCVMARK, &on, sizeof(on)) == 0;
}

}  // namespace

RecvFd::RecvFd(PendingRequests::Clock clock) : m_pending(std::move(clock)) {}

RecvFd::~RecvFd() { Close(); }

bool RecvFd::Create(const std::string& ipv4, const std::string& ipv6, DnsUvLoop* loop) {
  if (m_created) Close();
  m_uvLoop = loop;
  if (m_uvLoop == nullptr) {
    KLOG_ERROR("RecvFd::Create: uvLoop is null");
    return false;
  }
  for (uint32_t port = kFirstPort; port <= kLastPort; ++port) {
    if (!TryBind(m_ipv4, kFamilyIpv4, ipv4, static_cast<uint16_t>(port))) continue;
    if (!TryBind(m_ipv6, kFamilyIpv6, ipv6, static_cast<uint16_t>(port))) {
      KLOG_WARN("RecvFd::Create: IPv6 bind failed, IPv4 only (degraded)");
    }
    KLOG_INFO("RecvFd::Create: success, ipv4=%s:%d ipv6=%s:%d", m_ipv4.endpoint.addr.c_str(),
              m_ipv4.endpoint.port, m_ipv6.endpoint.addr.c_str(), m_ipv6.endpoint.port);
    m_created = true;
    return true;
  }
  KLOG_ERROR("RecvFd::Create: all ports occupied in range [%d-%d], bind failed", kFirstPort,
             kLastPort);
  m_uvLoop = nullptr;
  return false;
}

bool RecvFd::TryBind(Listener& listener, int32_t family, const std::string& address,
                     uint16_t port) {
  CloseListener(listener);
  const char* name = ProbeName(family);
  if (!listener.socket.CreateSocket(family)) {
    KLOG_ERROR("RecvFd::%s: CreateSocket failed for %s:%d", name, address.c_str(), port);
  } else if (!listener.socket.BindSocket(address, port)) {
    KLOG_WARN("RecvFd::%s: BindSocket failed for %s:%d", name, address.c_str(), port);
  } else if (!ReceiveMarks(listener.socket.GetSocket())) {
    KLOG_ERROR("RecvFd::%s: SO_RCVMARK failed for %s:%d, errno=%d", name, address.c_str(), port,
               errno);
  } else {
    UvHandlePtr<UvPoll> poll(new UvPoll(this));
    if (poll->Init(m_uvLoop->GetLoop(), listener.socket.GetSocket()) != 0) {
      KLOG_ERROR("RecvFd::%s: UvPoll Init failed for %s:%d", name, address.c_str(), port);
    } else {
      poll->onReadable = &OnClientReadableSlot;
      poll->Start(UV_READABLE);
      listener.poll = std::move(poll);
      listener.endpoint = {address, port, family};
      return true;
    }
  }
  listener.socket.Close();
  return false;
}

void RecvFd::CloseListener(Listener& listener) {
  if (listener.poll) {
    listener.poll->Stop();
    listener.poll.reset();  // freed once libuv reports the handle closed
  }
  listener.socket.Close();
  listener.endpoint = {};
}

void RecvFd::SetSendFd(SendFd* sendFd) {
  m_sendFd = sendFd;
  if (m_sendFd != nullptr) {
    m_sendFd->SetResponseCallback(
        [this](const DnsPacket& answer, const DnsResponseSource& source) {
          OnDnsResponse(answer, source);
        },
        [this] { SendReplies(); });
  }
}

std::vector<ListenAddr> RecvFd::GetListenAddrs() const {
  std::vector<ListenAddr> addrs;
  if (m_ipv4.IsOpen()) addrs.push_back(m_ipv4.endpoint);
  if (m_ipv6.IsOpen()) addrs.push_back(m_ipv6.endpoint);
  return addrs;
}

void RecvFd::SetVnicDnsInfo(const std::string& vnicDnsIp) {
  if (vnicDnsIp.empty()) {
    KLOG_WARN("RecvFd::SetVnicDnsInfo: vnicDnsIp is empty, ignored");
  } else if (!IpUtils::IsValidIpv4(vnicDnsIp)) {
    KLOG_WARN("RecvFd::SetVnicDnsInfo: invalid IPv4 format '%s', ignored", vnicDnsIp.c_str());
  } else {
    m_vnicDnsIp = vnicDnsIp;
    KLOG_INFO("RecvFd::SetVnicDnsInfo: set to %s", vnicDnsIp.c_str());
  }
}

void RecvFd::Close() {
  if (!m_created) return;
  KLOG_INFO("RecvFd::Close: closing listener");
  CloseListener(m_ipv4);
  CloseListener(m_ipv6);
  m_uvLoop = nullptr;
  m_vnicDnsIp.clear();
  m_pending.Clear();
  m_created = false;
}

void RecvFd::OnClientReadable() {
  if (!m_created) return;
  m_pending.Expire();
  Drain(m_ipv4);
  Drain(m_ipv6);
}

void RecvFd::Drain(Listener& listener) {
  if (!listener.IsOpen()) return;
  for (;;) {
    const size_t count = m_batch.Receive(listener.socket.GetSocket());
    // The batch's queries go upstream together once it is handled.
    if (m_sendFd != nullptr) m_sendFd->HoldSends();
    for (size_t i = 0; i < count; ++i) {
      // A datagram over the buffer is dropped whole rather than handled cut short.
      if (m_batch.Cut(i) || m_batch.Size(i) == 0) continue;
      const uint32_t mark = RedirectedQueryMark();
      if (mark != 0 && m_batch.Mark(i) != mark) {
        // Not redirected by the device: its prefix is the sender's own.
        const uint64_t dropped = ++m_unmarkedDropped;
        if (dropped % 1000 == 1) {
          KLOG_WARN("RecvFd::OnClientReadable: datagram not redirected by the device dropped "
                    "(%llu so far)",
                    static_cast<unsigned long long>(dropped));
        }
        continue;
      }
      KLOG_DEBUG("RecvFd::OnClientReadable: received %d bytes, addrFamily=%d",
                 static_cast<int>(m_batch.Size(i)), listener.endpoint.family);
      ProcessDnsRequest(listener, m_batch.Data(i), m_batch.Size(i), m_batch.Source(i),
                        m_batch.SourceLength(i));
    }
    if (m_sendFd != nullptr) m_sendFd->ReleaseSends();
    if (count < DatagramBatch::kCapacity) return;
  }
}

void RecvFd::ProcessDnsRequest(const Listener& listener, const uint8_t* bytes, size_t length,
                               const sockaddr_storage& client, socklen_t clientLength) {
  const int32_t family = listener.endpoint.family;
  PendingRequest request;
  DnsPacket message;
  if (!ParseWfpAndExtractDns(family, bytes, length, &request.origDns, &message)) return;
  const std::string domain = ExtractDomain(message.data.data(), message.data.size());
  if (domain.empty()) {
    KLOG_WARN("RecvFd::ProcessDnsRequest: ExtractDomain failed, packet dropped");
    return;
  }
  if (m_ruleEngine == nullptr) {
    KLOG_WARN("RecvFd::ProcessDnsRequest: m_ruleEngine is null, domain=%s dropped",
              LogText::Escaped(domain).c_str());
    return;
  }
  const RuleResult verdict = m_ruleEngine->Evaluate(domain, request.origDns);
  KLOG_INFO("RecvFd::ProcessDnsRequest: domain=%s action=%d targetDns=%s shadowIp=%s",
            LogText::Escaped(domain).c_str(), verdict.action, verdict.targetDns.c_str(), verdict.shadowIp.c_str());
  if (verdict.action == DROP) {
    KLOG_INFO("RecvFd::DispatchByAction: domain dropped by policy (DROP)");
    return;
  }
  if (verdict.action != FORWARD_VNIC && verdict.action != FORWARD_PHYSICAL) return;

  std::memcpy(&request.clientAddr, &client, sizeof(client));
  request.clientAddrLen = static_cast<int32_t>(clientLength);
  request.listenerFamily = family;
  request.metaLen = family == kFamilyIpv4 ? kPrefixLengthV4 : kPrefixLengthV6;
  std::memcpy(request.rawMeta, bytes, request.metaLen);
  request.originalTxnId = ReadTxnId(message.data);
  Forward(verdict, std::move(request), message);
}

void RecvFd::Forward(const RuleResult& verdict, PendingRequest request,
                     const DnsPacket& message) {
  const std::optional<uint16_t> proxyTxnId = m_pending.NextProxyTxnId();
  if (!proxyTxnId) {
    KLOG_WARN("RecvFd::ProcessDnsRequest: every proxy transaction id is pending, packet dropped");
    return;
  }
  request.target = {verdict.targetDns, verdict.family};
  request.question = QuestionOf(message.data.data(), message.data.size());
  const uint16_t originalTxnId = request.originalTxnId;
  m_pending.Cache(std::move(request), *proxyTxnId);
  const DnsPacket rewritten = RewriteTxnId(message, *proxyTxnId);
  KLOG_INFO("RecvFd::ProcessDnsRequest: txnId rewrite, originalTxnId=%u -> proxyTxnId=%u, "
            "targetDns=%s", originalTxnId, *proxyTxnId, verdict.targetDns.c_str());
  if (m_sendFd == nullptr) {
    KLOG_WARN("RecvFd::DispatchByAction: m_sendFd is null, cannot forward to %s",
              verdict.targetDns.c_str());
    return;
  }
  KLOG_INFO("RecvFd::DispatchByAction: forward to upstream, targetDns=%s, shadowIp=%s",
            verdict.targetDns.c_str(), verdict.shadowIp.c_str());
  m_sendFd->SendToDns(rewritten, DnsTarget{verdict.targetDns, verdict.family});
}

void RecvFd::OnDnsResponse(const DnsPacket& answer, const DnsResponseSource& source) {
  if (answer.length < 2 || answer.data.size() < 2) return;
  std::optional<PendingRequest> request = m_pending.TakeAnswer(
      answer.data.data(), answer.data.size(), DnsTarget{source.targetAddr, source.family});
  if (!request) return;
  const uint16_t proxyTxnId = ReadTxnId(answer.data);
  const DnsPacket restored = RewriteTxnId(answer, request->originalTxnId);
  const Listener& listener = request->listenerFamily == kFamilyIpv4 ? m_ipv4 : m_ipv6;
  if ((request->listenerFamily != kFamilyIpv4 && request->listenerFamily != kFamilyIpv6) ||
      !listener.IsOpen()) {
    KLOG_WARN("RecvFd::OnDnsResponse: no valid socket for addrFamily=%d",
              request->listenerFamily);
    return;
  }
  if (m_replies.Full()) SendReplies();
  // The reply is the query's own prefix, byte for byte, then the answer.
  m_replies.Add(listener.socket.GetSocket(),
                reinterpret_cast<const sockaddr*>(&request->clientAddr),
                static_cast<socklen_t>(request->clientAddrLen),
                {{request->rawMeta, request->metaLen},
                 {const_cast<uint8_t*>(restored.data.data()), restored.data.size()}},
                {request->origDns.addr, proxyTxnId, request->originalTxnId});
}

void RecvFd::SendReplies() {
  if (m_replies.Empty()) return;
  m_replies.Flush(
      [](const QueuedReply& reply, size_t bytes) {
        KLOG_INFO("RecvFd::OnDnsResponse: sent %d bytes, origDns=%s, proxyTxnId=%u, origTxnId=%u",
                  static_cast<int>(bytes), reply.origDns.c_str(), reply.proxyTxnId,
                  reply.origTxnId);
      },
      [](const QueuedReply&, int error) {
        KLOG_WARN("RecvFd::OnDnsResponse: sendto failed, wserr=%d", error);
      });
}

}  // namespace korva::dns
