// The DNS proxy's table of forwarded queries, kept under the proxy's own
// transaction id until the upstream answers.
//
// Ids are drawn from the kernel's CSPRNG among the ids not pending (never
// 0), so that an outsider cannot guess the next one from those it saw; an answer is taken only when it comes
// from the server the query went to and repeats the query's question (name,
// type, class); entries that have waited 30 s are dropped.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "dns_target.h"
#include "random_ids.h"

namespace korva::dns {

struct PendingRequest {
  sockaddr_storage clientAddr{};
  int32_t clientAddrLen = 0;
  DnsTarget origDns;
  int32_t listenerFamily = kFamilyIpv4;
  uint8_t rawMeta[20] = {};
  size_t metaLen = 0;
  uint16_t originalTxnId = 0;
  DnsTarget target;      // where the query went
  std::string question;  // the query's question: name (lower-cased), type, class
  std::chrono::steady_clock::time_point sent;
};

// The question section of a DNS message (first name with its ASCII letters
// lower-cased, type, class) in wire form; empty when it cannot be read.
std::string QuestionOf(const uint8_t* bytes, size_t length);

class PendingRequests {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kMaxWait{30};

  explicit PendingRequests(Clock clock = std::chrono::steady_clock::now);

  // A free id, never 0; nothing when every id is pending.
  std::optional<uint16_t> NextProxyTxnId();
  // Stores `request` under `proxyTxnId`, replacing what was there.
  void Cache(PendingRequest request, uint16_t proxyTxnId);
  // The request an answer belongs to, taken out of the table; nothing (the
  // answer is to be dropped) when no request waits under its id, or the
  // answer comes from another server or holds another question (the
  // request then keeps waiting for its own answer).
  std::optional<PendingRequest> TakeAnswer(const uint8_t* answer, size_t length,
                                           const DnsTarget& source);
  // Drops the requests that have waited kMaxWait or longer.
  void Expire();
  void Clear() { pending_.clear(); }
  size_t size() const { return pending_.size(); }

 private:
  Clock clock_;
  std::unordered_map<uint16_t, PendingRequest> pending_;
  RandomIds ids_;
};

}  // namespace korva::dns
