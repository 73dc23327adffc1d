// Forwards the DNS proxy's queries to upstream DNS servers (always port
// 53) and hands their answers back through one response callback.
//
// One unbound UDP socket per server address, found by the address text;
// the kernel picks source address and port from its routes. Sockets are
// watched by the proxy's loop and closed after a minute without a send,
// and the pool is capped: when a new server finds it full, the socket idle
// longest is closed first. Everything that touches the pool runs on the
// loop thread; SetResponseCallback, Create and Close run while the loop
// thread is not running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "datagram_batch.h"
#include "datagram_outbox.h"
#include "dns_packet.h"
#include "dns_target.h"
#include "uv/uv_poll.h"
#include "uv/uv_timer.h"

namespace korva::dns {

class DnsUvLoop;

// Where an answer came from: the pool entry that received it.
struct DnsResponseSource {
  int32_t family = kFamilyIpv4;
  std::string targetAddr;
  std::string localAddr;  // empty: the sockets are not bound
  bool isVnic = false;
};

class SendFd {
 public:
  using ResponseCallback = std::function<void(const DnsPacket&, const DnsResponseSource&)>;
  // Called after the answers of one batch read from a socket.
  using BatchDoneCallback = std::function<void()>;
  // Steady-clock time in nanoseconds.
  using Clock = std::function<int64_t()>;

  static constexpr size_t kDefaultMaxPoolSize = 256;
  static constexpr int kInvalidSocket = -1;
  static constexpr int64_t kIdleLimitNs = 60'000'000'000;
  static constexpr uint64_t kAgingPeriodMs = 30000;
  static constexpr size_t kReceiveBufferSize = 4096;

  explicit SendFd(size_t maxPoolSize = kDefaultMaxPoolSize, Clock clock = nullptr);
  ~SendFd();
  SendFd(const SendFd&) = delete;
  SendFd& operator=(const SendFd&) = delete;

  void SetResponseCallback(ResponseCallback callback, BatchDoneCallback batchDone = nullptr);
  // Stores the virtual adapter's DNS addresses and the loop (may be null:
  // then sockets are neither watched nor aged) and starts the aging timer.
  bool Create(const std::string& vnicDnsIp, const std::string& vnicDnsIpv6, DnsUvLoop* loop);
  // True when the datagram was handed to the system, or queued while sends
  // are held.
  bool SendToDns(const DnsPacket& packet, const DnsTarget& target);
  // From HoldSends to ReleaseSends the queries SendToDns takes are queued
  // and then sent together (a failed one is logged and closes its socket,
  // as when it is sent alone). Loop thread.
  void HoldSends() { m_holding = true; }
  void ReleaseSends();
  int GetOrCreateSocketForTarget(const std::string& addr, int32_t family);
  int GetOrCreateSocketForTarget(const DnsTarget& target) {
    return GetOrCreateSocketForTarget(target.addr, target.family);
  }
  bool BuildDestAndSend(int sock, const DnsPacket& packet, const DnsTarget& target);
  // Drains every pooled socket and delivers the valid answers.
  void OnDnsReadable();
  // Closes the sockets idle for a minute or more.
  void OnAgingTimer();
  void Close();

  size_t PoolSize() const { return m_pool.size(); }

 private:
  struct SocketEntry {
    int sock = kInvalidSocket;
    std::string targetAddr;
    std::string localAddr;
    int32_t family = kFamilyIpv4;
    bool isVnic = false;
    UvHandlePtr<UvPoll> poll;
    int64_t lastActiveNs = 0;
  };
  using Pool = std::unordered_map<std::string, SocketEntry>;
  // What a query queued while sends are held needs when it goes out.
  struct QueuedQuery {
    std::string targetAddr;
    int sock = kInvalidSocket;
  };

  void DrainSocket(SocketEntry& entry);
  // The answer at `index` of the batch, delivered when it is one from the
  // entry's server.
  void DeliverAnswer(const SocketEntry& entry, size_t index);
  // Stops and lets go of the entry's poll, closes its socket and removes it.
  Pool::iterator CloseEntry(Pool::iterator it);
  void CloseIdlestEntry();
  // Sends the queued queries.
  void SendQueued();
  // The send to `target` on `sock` has failed: logged, and the socket is
  // closed so that the next query makes a new one.
  void OnSendFailed(const std::string& target, int sock);

  const size_t m_maxPoolSize;
  const Clock m_clock;
  DnsUvLoop* m_loop = nullptr;
  UvHandlePtr<UvTimer> m_agingTimer;
  std::string m_vnicDnsIp;
  std::string m_vnicDnsIpv6;
  ResponseCallback m_responseCallback;
  BatchDoneCallback m_batchDone;
  bool m_created = false;
  Pool m_pool;
  DatagramBatch m_batch{kReceiveBufferSize};
  bool m_holding = false;
  DatagramOutbox<QueuedQuery> m_outbox;
};

}  // namespace korva::dns
