#include "vundoFlt/MacInject.h"

#include <algorithm>
#include <cstring>

#include "vundoFlt/EndPoint.h"
#include "vundoFlt/ProcessTree.h"
#include "vundoFlt/Settings.h"

namespace MacInject {
namespace {

constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kIpv4 = 2, kIpv6 = 23;
constexpr uint8_t kTcp = 6, kUdp = 17;

uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
void PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// One's-complement sum of `length` bytes as 16-bit words in network order,
// an odd last byte as the high byte of a word; not yet folded.
uint32_t Sum(const uint8_t* bytes, size_t length, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < length; i += 2) sum += Word(bytes + i);
  if (length % 2 != 0) sum += static_cast<uint32_t>(bytes[length - 1]) << 8;
  return sum;
}

uint16_t Complement(uint32_t sum) {
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Stores the transport checksum of `length` bytes at `transport` with the
// pseudo-header sum `pseudo` already taken.
void StoreTransportChecksum(uint8_t protocol, uint8_t* transport, uint32_t length,
                            uint32_t pseudo) {
  const size_t field = protocol == kTcp ? 16 : 6;
  if (length < field + 2) return;  // the checksum field itself is not there
  PutWord(transport + field, 0);
  uint16_t checksum = Complement(Sum(transport, length, pseudo));
  if (checksum == 0 && protocol == kUdp) checksum = 0xFFFF;  // 0 means "no checksum"
  PutWord(transport + field, checksum);
}

bool Matches(const DriverMessages::TagRule& rule, const MacFrameInfo& info) {
  if (rule.addressFamily != info.family || rule.protocol != info.protocol) return false;
  if (rule.remotePort != 0 && rule.remotePort != info.destinationPort) return false;
  static constexpr uint8_t kZero[16] = {};
  const size_t size = rule.addressFamily == kIpv4 ? 4 : rule.addressFamily == kIpv6 ? 16 : 0;
  if (size == 0) return false;
  return std::memcmp(rule.remoteAddress, kZero, size) == 0 ||
         std::memcmp(rule.remoteAddress, info.destinationAddress, size) == 0;
}

void CopyTag(uint32_t length, const uint8_t* tag, uint32_t* toLength, uint8_t* to) {
  *toLength = std::min(length, kMaxTag);
  std::memcpy(to, tag, *toLength);
}

// The tag of the frame's source socket, resolved from its process once.
void SocketTag(MacFrameInfo* info) {
  EndpointRecord* record = EndPoint::LookupSource(info->family, info->protocol,
                                                  info->sourceAddress, info->sourcePort);
  if (record == nullptr) return;
  if ((record->flags.load() & EndPoint::kTagCached) != 0) {
    CopyTag(record->tagLength, record->tag, &info->tagLength, info->tag);
  } else {
    record->flags.fetch_or(EndPoint::kTagCached);
    const bool peer = (record->flags.load() & EndPoint::kPeerPid) != 0;
    DriverMessages::ProcessRecord process{};
    process.pid = peer ? record->peer_pid : record->pid;
    if (process.pid != 0 && NT_SUCCESS(ProcessTree::Lookup(&process)) &&
        (process.flags & DriverMessages::kTag) != 0) {
      CopyTag(process.tagLength, process.tag, &record->tagLength, record->tag);
      CopyTag(process.tagLength, process.tag, &info->tagLength, info->tag);
    }
  }
  EndPoint::Release(record);
}

}  // namespace

NTSTATUS ReadFrameBytes(FrameView frame, size_t offset, void* destination, size_t length) {
  if (offset > frame.size() || length > frame.size() - offset) return STATUS_NO_MEMORY;
  std::memcpy(destination, frame.data() + offset, length);
  return STATUS_SUCCESS;
}

NTSTATUS SkipIpv6ExtensionHeaders(uint8_t header[40], FrameView frame, size_t offset,
                                  size_t* transportOffset, bool* fragment) {
  if (ReadFrameBytes(frame, offset, header, 40) != STATUS_SUCCESS) return STATUS_NO_MEMORY;
  uint8_t next = header[6];
  size_t p = offset + 40;
  for (;;) {
    uint8_t bytes[2];
    if (next == 0 || next == 43 || next == 60) {
      if (ReadFrameBytes(frame, p, bytes, 2) != STATUS_SUCCESS) return STATUS_NO_MEMORY;
      p += (bytes[1] + 1) * 8;
    } else if (next == 44) {
      if (ReadFrameBytes(frame, p, bytes, 1) != STATUS_SUCCESS) return STATUS_NO_MEMORY;
      p += 8;
      *fragment = true;
    } else if (next == 51) {
      if (ReadFrameBytes(frame, p, bytes, 2) != STATUS_SUCCESS) return STATUS_NO_MEMORY;
      p += (bytes[1] + 2) * 4;
    } else {
      break;
    }
    next = bytes[0];
  }
  header[6] = next;
  *transportOffset = p;
  return STATUS_SUCCESS;
}

NTSTATUS ParseFrame(FrameView frame, MacFrameInfo* info) {
  uint8_t ethernet[kEthernetHeader];
  if (ReadFrameBytes(frame, 0, ethernet, sizeof(ethernet)) != STATUS_SUCCESS) {
    return STATUS_NO_MEMORY;
  }
  size_t transport = 0;
  const uint16_t etherType = Word(ethernet + 12);
  if (etherType == 0x0800) {
    uint8_t ip[20];
    if (ReadFrameBytes(frame, kEthernetHeader, ip, sizeof(ip)) != STATUS_SUCCESS) {
      return STATUS_NO_MEMORY;
    }
    // A header length below 20 bytes is no IPv4 header.
    if ((ip[0] & 0x0F) < 5) return STATUS_NOT_SUPPORTED;
    info->family = kIpv4;
    info->protocol = ip[9];
    std::memcpy(info->sourceAddress, ip + 12, 4);
    std::memcpy(info->destinationAddress, ip + 16, 4);
    info->fragment = (ip[6] & 0x20) != 0 || (Word(ip + 6) & 0x1FFF) != 0;
    transport = kEthernetHeader + 4 * (ip[0] & 0x0F);
  } else if (etherType == 0x86DD) {
    uint8_t ip[40];
    const NTSTATUS status =
        SkipIpv6ExtensionHeaders(ip, frame, kEthernetHeader, &transport, &info->fragment);
    if (status != STATUS_SUCCESS) return status;
    info->family = kIpv6;
    info->protocol = ip[6];
    std::memcpy(info->sourceAddress, ip + 8, 16);
    std::memcpy(info->destinationAddress, ip + 24, 16);
  } else {
    return STATUS_NOT_SUPPORTED;
  }
  info->ipHeaderLength = static_cast<uint32_t>(transport - kEthernetHeader);
  if (info->protocol != kTcp && info->protocol != kUdp) return STATUS_NOT_SUPPORTED;
  uint8_t ports[20];
  if (ReadFrameBytes(frame, transport, ports, info->protocol == kTcp ? 20 : 8) != STATUS_SUCCESS) {
    return STATUS_NO_MEMORY;
  }
  std::memcpy(&info->sourcePort, ports, 2);
  std::memcpy(&info->destinationPort, ports + 2, 2);
  return STATUS_SUCCESS;
}

NTSTATUS LookupTag(FrameView frame, MacFrameInfo* info) {
  const NTSTATUS parsed = ParseFrame(frame, info);
  if (parsed != STATUS_SUCCESS) return parsed;
  const DriverMessages::AuthzRules rules = Settings::AuthzRulesStore();
  const uint16_t count = std::min<uint16_t>(rules.count, DriverMessages::AuthzRules::kCapacity);
  for (uint16_t i = 0; i < count; ++i) {
    if (Matches(rules.entries[i], *info)) {
      CopyTag(rules.entries[i].tagLength, rules.entries[i].tag, &info->tagLength, info->tag);
      break;
    }
  }
  if (info->tagLength == 0) SocketTag(info);
  return info->tagLength != 0 ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

NTSTATUS BuildInjectPacket(FrameView frame, const MacFrameInfo& info, Frame* built) {
  if (frame.size() < kEthernetHeader) return STATUS_INVALID_BUFFER_SIZE;
  const uint32_t tag = std::min(info.tagLength, kMaxTag);
  built->resize(frame.size() + tag);
  std::copy_n(frame.begin(), 12, built->begin());
  std::copy_n(info.tag, tag, built->begin() + 12);
  std::copy(frame.begin() + 12, frame.end(), built->begin() + 12 + tag);
  const size_t ip = kEthernetHeader + tag;
  FixChecksums(info, built->data() + ip, built->size() - ip);
  return STATUS_SUCCESS;
}

void FixChecksums(const MacFrameInfo& info, uint8_t* ip, size_t available) {
  const uint32_t headerLength = info.ipHeaderLength;
  uint32_t upper = 0;  // the upper-layer length, TCP or UDP header included
  uint32_t pseudo = 0;
  if (info.family == kIpv4) {
    const uint32_t ihl = 4u * (ip[0] & 0x0F);
    if (available < 20 || ihl < 20 || ihl > available) return;
    PutWord(ip + 10, 0);
    PutWord(ip + 10, Complement(Sum(ip, ihl)));
    const uint32_t total = Word(ip + 2);
    if (total < headerLength || total > available) return;
    upper = total - headerLength;
    pseudo = Sum(ip + 12, 8, info.protocol + upper);
  } else if (info.family == kIpv6) {
    if (available < 40) return;
    const uint32_t end = Word(ip + 4) + 40u;
    if (end < headerLength || end > available) return;
    upper = end - headerLength;
    pseudo = Sum(ip + 8, 32, (upper >> 16) + (upper & 0xFFFF) + info.protocol);
  } else {
    return;
  }
  // A fragment's transport checksum covers the whole datagram, which is
  // not here: it is left as it is.
  if (info.fragment) return;
  if (info.protocol == kTcp || info.protocol == kUdp) {
    StoreTransportChecksum(static_cast<uint8_t>(info.protocol), ip + headerLength, upper, pseudo);
  }
}

NTSTATUS StripInjectPacket(Frame* frame) {
  if (frame->size() < 15) return STATUS_INSUFFICIENT_RESOURCES;
  if ((*frame)[12] != 0x82 || (*frame)[13] != 0x44) return STATUS_NOT_FOUND;
  const size_t tag = (*frame)[14] + 3u;
  if (frame->size() < 12 + tag + 2) return STATUS_INSUFFICIENT_RESOURCES;
  std::memmove(frame->data() + tag, frame->data(), 12);
  frame->erase(frame->begin(), frame->begin() + static_cast<ptrdiff_t>(tag));
  return STATUS_SUCCESS;
}

NTSTATUS InjectPackets(const std::vector<Frame>& list, const Sender& send) {
  std::vector<MacFrameInfo> infos(list.size());
  bool tagged = false;
  for (size_t i = 0; i < list.size() && !tagged; ++i) {
    tagged = LookupTag(list[i], &infos[i]) == STATUS_SUCCESS;
  }
  if (!tagged) return STATUS_NOT_FOUND;
  std::vector<Frame> built(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    infos[i] = MacFrameInfo{};
    LookupTag(list[i], &infos[i]);
    const NTSTATUS status = BuildInjectPacket(list[i], infos[i], &built[i]);
    if (status != STATUS_SUCCESS) return status;
  }
  for (size_t i = 0; i < built.size(); ++i) {
    const NTSTATUS status = send(built[i]);
    if (status == STATUS_SUCCESS) continue;
    if (i == 0) return status;  // nothing went out: the list passes as it is
    for (size_t rest = i; rest < list.size(); ++rest) send(list[rest]);
    break;
  }
  return STATUS_SUCCESS;
}

}  // namespace MacInject
