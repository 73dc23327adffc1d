#include "pending_requests.h"

#include "ascii_lower.h"
#include "log/LogUtils.h"

namespace korva::dns {

std::string QuestionOf(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < 12 || (bytes[4] << 8 | bytes[5]) == 0) return "";
  size_t offset = 12;
  while (offset < length && bytes[offset] != 0) {
    if (bytes[offset] & 0xC0) return "";
    offset += 1 + bytes[offset];
  }
  // The name's end (zero byte), type and class.
  if (offset + 5 > length) return "";
  const char* text = reinterpret_cast<const char*>(bytes);
  return AsciiLower(std::string(text + 12, offset - 12)) + std::string(text + offset, 5);
}

PendingRequests::PendingRequests(Clock clock) : clock_(std::move(clock)) {}

std::optional<uint16_t> PendingRequests::NextProxyTxnId() {
  if (pending_.size() >= 65535) return std::nullopt;
  for (;;) {
    const uint16_t id = ids_.Next();
    if (id != 0 && pending_.count(id) == 0) return id;
  }
}

void PendingRequests::Cache(PendingRequest request, uint16_t proxyTxnId) {
  request.sent = clock_();
  KLOG_DEBUG("RecvFd::CachePendingRequest: cached, proxyTxnId=%u, originalTxnId=%u, origDns=%s, "
             "metaLen=%zu", proxyTxnId, request.originalTxnId, request.origDns.addr.c_str(),
             request.metaLen);
  pending_[proxyTxnId] = std::move(request);
}

std::optional<PendingRequest> PendingRequests::TakeAnswer(const uint8_t* answer, size_t length,
                                                          const DnsTarget& source) {
  if (answer == nullptr || length < 2) return std::nullopt;
  const uint16_t id = static_cast<uint16_t>(answer[0] << 8 | answer[1]);
  auto it = pending_.find(id);
  if (it == pending_.end() || clock_() - it->second.sent >= kMaxWait) {
    KLOG_WARN("RecvFd::OnDnsResponse: no pending request for proxyTxnId=%u, response dropped", id);
    return std::nullopt;
  }
  const PendingRequest& request = it->second;
  if (source.family != request.target.family || source.addr != request.target.addr ||
      QuestionOf(answer, length) != request.question) {
    KLOG_WARN("RecvFd::OnDnsResponse: response for proxyTxnId=%u does not match its request "
              "(from %s), response dropped", id, source.addr.c_str());
    return std::nullopt;
  }
  PendingRequest taken = std::move(it->second);
  pending_.erase(it);
  return taken;
}

void PendingRequests::Expire() {
  const auto now = clock_();
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = now - it->second.sent >= kMaxWait ? pending_.erase(it) : std::next(it);
  }
}

}  // namespace korva::dns
