#include "send_fd.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "log/LogUtils.h"
#include "uv/dns_uv_loop.h"

namespace korva::dns {
namespace {

constexpr uint16_t kDnsPort = 53;
constexpr size_t kDnsHeaderSize = 12;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The server's address and port 53; false when `addr` is no address of
// `family`.
bool DnsServerAddress(const std::string& addr, int32_t family, sockaddr_storage* out,
                      socklen_t* length) {
  std::memset(out, 0, sizeof(*out));
  if (family == kFamilyIpv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kDnsPort);
    *length = sizeof(sockaddr_in);
    return inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(kDnsPort);
  *length = sizeof(sockaddr_in6);
  return inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1;
}

bool IsValidTarget(const DnsTarget& target) {
  if (target.addr.empty() || ToSocketFamily(target.family) < 0) return false;
  sockaddr_storage address;
  socklen_t length;
  return DnsServerAddress(target.addr, target.family, &address, &length);
}

// True when `source` is the entry's server at port 53.
bool IsFromServer(const sockaddr_storage& source, const std::string& addr, int32_t family) {
  sockaddr_storage expected;
  socklen_t length;
  if (!DnsServerAddress(addr, family, &expected, &length)) return false;
  if (source.ss_family != expected.ss_family) return false;
  if (source.ss_family == AF_INET) {
    auto& a = reinterpret_cast<const sockaddr_in&>(source);
    auto& b = reinterpret_cast<const sockaddr_in&>(expected);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  auto& a = reinterpret_cast<const sockaddr_in6&>(source);
  auto& b = reinterpret_cast<const sockaddr_in6&>(expected);
  return a.sin6_port == b.sin6_port &&
         std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof(a.sin6_addr)) == 0;
}

// At least a header, QR set (a response) and opcode 0 (a standard query).
bool IsDnsResponse(const uint8_t* data, size_t length) {
  return length >= kDnsHeaderSize && (data[2] & 0x80) != 0 && (data[2] & 0x78) == 0;
}

}  // namespace

SendFd::SendFd(size_t maxPoolSize, Clock clock)
    : m_maxPoolSize(maxPoolSize == 0 ? 1 : maxPoolSize),
      m_clock(clock ? std::move(clock) : Clock(&SteadyNowNs)) {}

SendFd::~SendFd() { Close(); }

void SendFd::SetResponseCallback(ResponseCallback callback, BatchDoneCallback batchDone) {
  m_responseCallback = std::move(callback);
  m_batchDone = std::move(batchDone);
}

bool SendFd::Create(const std::string& vnicDnsIp, const std::string& vnicDnsIpv6,
                    DnsUvLoop* loop) {
  if (m_created) Close();
  if (vnicDnsIp.empty()) {
    KLOG_ERROR("SendFd::Create: vnicDnsIp is empty");
    return false;
  }
  m_vnicDnsIp = vnicDnsIp;
  m_vnicDnsIpv6 = vnicDnsIpv6;
  m_loop = loop;
  if (m_loop != nullptr) {
    UvHandlePtr<UvTimer> timer(new UvTimer(this));
    if (timer->Init(m_loop->GetLoop()) != 0) {
      KLOG_ERROR("SendFd::Create: UvTimer Init failed");
      return false;
    }
    timer->onTimer = [](void* owner) { static_cast<SendFd*>(owner)->OnAgingTimer(); };
    timer->Start(kAgingPeriodMs, kAgingPeriodMs);
    m_agingTimer = std::move(timer);
  }
  KLOG_INFO("SendFd::Create: success, vnicDnsIp=%s (no bind, target-addr indexed, UvTimer aging)",
            vnicDnsIp.c_str());
  m_created = true;
  return true;
}

int SendFd::GetOrCreateSocketForTarget(const std::string& addr, int32_t family) {
  auto found = m_pool.find(addr);
  if (found != m_pool.end()) {
    found->second.lastActiveNs = m_clock();
    return found->second.sock;
  }
  if (m_pool.size() >= m_maxPoolSize) CloseIdlestEntry();

  int sock = socket(ToSocketFamily(family), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    KLOG_ERROR("SendFd::GetOrCreateSocketForTarget: socket() failed, wserr=%d", errno);
    return kInvalidSocket;
  }
  // Without address reuse the kernel-chosen port stays this socket's own:
  // no other process can bind it and take the answers.

  SocketEntry entry;
  entry.sock = sock;
  entry.targetAddr = addr;
  entry.family = family;
  entry.isVnic = addr == m_vnicDnsIp || (!m_vnicDnsIpv6.empty() && addr == m_vnicDnsIpv6);
  entry.lastActiveNs = m_clock();
  if (m_loop != nullptr) {
    UvHandlePtr<UvPoll> poll(new UvPoll(this));
    if (poll->Init(m_loop->GetLoop(), sock) != 0) {
      KLOG_WARN("SendFd::GetOrCreateSocketForTarget: UvPoll Init failed for %s", addr.c_str());
      poll.reset();
      close(sock);
      return kInvalidSocket;
    }
    poll->onReadable = [](void* owner) { static_cast<SendFd*>(owner)->OnDnsReadable(); };
    poll->Start(UV_READABLE);
    entry.poll = std::move(poll);
  }
  const bool isVnic = entry.isVnic;
  m_pool.emplace(addr, std::move(entry));
  KLOG_INFO(
      "SendFd::GetOrCreateSocketForTarget: created socket for targetAddr=%s, isVnic=%d, "
      "poolSize=%zu",
      addr.c_str(), isVnic ? 1 : 0, m_pool.size());
  KLOG_INFO(
      "[TRACE] SendFd::GetOrCreateSocketForTarget: sock=%d, noBind (kernel auto-assign "
      "srcIP+port via route table)",
      sock);
  return sock;
}

bool SendFd::SendToDns(const DnsPacket& packet, const DnsTarget& target) {
  if (!m_created) {
    KLOG_WARN("SendFd::SendToDns: not created");
    return false;
  }
  if (packet.data.empty() || packet.length == 0) {
    KLOG_WARN("SendFd::SendToDns: empty packet data");
    return false;
  }
  if (!IsValidTarget(target)) {
    KLOG_WARN("SendFd::SendToDns: invalid target addr '%s'", target.addr.c_str());
    return false;
  }
  int sock = GetOrCreateSocketForTarget(target);
  if (sock == kInvalidSocket) {
    KLOG_WARN("SendFd::SendToDns: no socket available for target=%s", target.addr.c_str());
    return false;
  }
  KLOG_INFO("SendFd::SendToDns: sending %zu bytes, target=%s:%d, addrFamily=%d, sock=%d, noBind",
            static_cast<size_t>(packet.length), target.addr.c_str(), kDnsPort, target.family,
            sock);
  if (m_holding) {
    if (m_outbox.Full()) SendQueued();
    sockaddr_storage dest;
    socklen_t destLength;
    DnsServerAddress(target.addr, target.family, &dest, &destLength);
    const size_t length = std::min<uint64_t>(packet.length, packet.data.size());
    m_outbox.Add(sock, reinterpret_cast<const sockaddr*>(&dest), destLength,
                 {{const_cast<uint8_t*>(packet.data.data()), length}}, {target.addr, sock});
    return true;
  }
  if (BuildDestAndSend(sock, packet, target)) return true;
  OnSendFailed(target.addr, sock);
  return false;
}

void SendFd::ReleaseSends() {
  m_holding = false;
  SendQueued();
}

void SendFd::SendQueued() {
  if (m_outbox.Empty()) return;
  m_outbox.Flush(
      [](const QueuedQuery& query, size_t bytes) {
        KLOG_DEBUG("SendFd::BuildDestAndSend: sent %d bytes to %s:%d", static_cast<int>(bytes),
                   query.targetAddr.c_str(), kDnsPort);
      },
      [this](const QueuedQuery& query, int error) {
        KLOG_WARN("SendFd::BuildDestAndSend: sendto failed, target=%s, wserr=%d",
                  query.targetAddr.c_str(), error);
        OnSendFailed(query.targetAddr, query.sock);
      });
}

void SendFd::OnSendFailed(const std::string& target, int sock) {
  KLOG_WARN(
      "SendFd::SendToDns: sendto failed, closing socket for target=%s, will retry on next "
      "request",
      target.c_str());
  auto it = m_pool.find(target);
  // A socket already replaced by a newer one stays.
  if (it != m_pool.end() && it->second.sock == sock) CloseEntry(it);
}

bool SendFd::BuildDestAndSend(int sock, const DnsPacket& packet, const DnsTarget& target) {
  sockaddr_storage dest;
  socklen_t destLength;
  DnsServerAddress(target.addr, target.family, &dest, &destLength);
  // Never more than the packet holds, whatever its length field says.
  const size_t length = std::min<uint64_t>(packet.length, packet.data.size());
  ssize_t sent = sendto(sock, packet.data.data(), length, MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&dest), destLength);
  if (sent > 0) {
    KLOG_DEBUG("SendFd::BuildDestAndSend: sent %d bytes to %s:%d", static_cast<int>(sent),
               target.addr.c_str(), kDnsPort);
    return true;
  }
  KLOG_WARN("SendFd::BuildDestAndSend: sendto failed, target=%s, wserr=%d", target.addr.c_str(),
            errno);
  return false;
}

void SendFd::OnDnsReadable() {
  for (auto& [addr, entry] : m_pool) {
    if (entry.sock != kInvalidSocket) DrainSocket(entry);
  }
}

void SendFd::DrainSocket(SocketEntry& entry) {
  for (;;) {
    const size_t received = m_batch.Receive(entry.sock);
    for (size_t i = 0; i < received; ++i) DeliverAnswer(entry, i);
    if (received > 0 && m_batchDone) m_batchDone();
    if (received < DatagramBatch::kCapacity) return;
  }
}

void SendFd::DeliverAnswer(const SocketEntry& entry, size_t index) {
  // A datagram longer than the buffer is discarded.
  if (m_batch.Cut(index) || m_batch.Size(index) == 0) return;
  const uint8_t* buffer = m_batch.Data(index);
  const size_t got = m_batch.Size(index);
  const int count = static_cast<int>(got);
  KLOG_DEBUG("SendFd::OnDnsReadable: received %d bytes from targetAddr=%s isVnic=%d", count,
             entry.targetAddr.c_str(), entry.isVnic ? 1 : 0);
  if (!IsFromServer(m_batch.Source(index), entry.targetAddr, entry.family) ||
      !IsDnsResponse(buffer, got)) {
    KLOG_WARN("SendFd::OnDnsReadable: invalid DNS response, length=%d, dropped", count);
    return;
  }
  DnsPacket packet;
  packet.data.assign(buffer, buffer + got);
  packet.length = static_cast<uint64_t>(got);
  DnsResponseSource origin{entry.family, entry.targetAddr, entry.localAddr, entry.isVnic};
  const unsigned respTxnId = (static_cast<unsigned>(buffer[0]) << 8) | buffer[1];
  KLOG_INFO(
      "SendFd::OnDnsReadable: response %d bytes, targetAddr=%s, isVnic=%d, respTxnId=%u, "
      "addrFamily=%d",
      count, entry.targetAddr.c_str(), entry.isVnic ? 1 : 0, respTxnId, entry.family);
  if (m_responseCallback) {
    KLOG_DEBUG("SendFd::OnDnsReadable: invoking response callback");
    m_responseCallback(packet, origin);
  }
}

void SendFd::OnAgingTimer() {
  const int64_t now = m_clock();
  for (auto it = m_pool.begin(); it != m_pool.end();) {
    const int64_t idle = now - it->second.lastActiveNs;
    if (idle < kIdleLimitNs) {
      ++it;
      continue;
    }
    KLOG_INFO("SendFd::OnAgingTimer: aging out socket targetAddr=%s, idle=%lldms",
              it->second.targetAddr.c_str(), static_cast<long long>(idle / 1000000));
    it = CloseEntry(it);
  }
}

void SendFd::CloseIdlestEntry() {
  auto idlest = m_pool.begin();
  for (auto it = m_pool.begin(); it != m_pool.end(); ++it) {
    if (it->second.lastActiveNs < idlest->second.lastActiveNs) idlest = it;
  }
  if (idlest == m_pool.end()) return;
  KLOG_INFO(
      "SendFd::GetOrCreateSocketForTarget: pool full (max=%zu), closing idlest socket "
      "targetAddr=%s, idle=%lldms",
      m_maxPoolSize, idlest->second.targetAddr.c_str(),
      static_cast<long long>((m_clock() - idlest->second.lastActiveNs) / 1000000));
  CloseEntry(idlest);
}

SendFd::Pool::iterator SendFd::CloseEntry(Pool::iterator it) {
  // Queries queued for the socket leave before it closes (its number may
  // go to the next socket made).
  SendQueued();
  SocketEntry& entry = it->second;
  if (entry.poll) {
    entry.poll->Stop();
    entry.poll.reset();  // closed, and freed after its close notification
  }
  if (entry.sock != kInvalidSocket) close(entry.sock);
  return m_pool.erase(it);
}

void SendFd::Close() {
  if (!m_created) return;
  KLOG_INFO("SendFd::Close: closing sender");
  if (m_agingTimer) {
    m_agingTimer->Stop();
    m_agingTimer.reset();
  }
  for (auto it = m_pool.begin(); it != m_pool.end();) it = CloseEntry(it);
  m_loop = nullptr;
  m_vnicDnsIp.clear();
  m_vnicDnsIpv6.clear();
  m_responseCallback = nullptr;
  m_created = false;
}

}  // namespace korva::dns
