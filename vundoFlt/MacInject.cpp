#include "vundoFlt/MacInject.h"

#include <algorithm>
#include <cstring>
#include <span>

#include <new>

#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/EndPoint.h"
#include "vundoFlt/Net.h"
#include "vundoFlt/ProcessTree.h"
#include "vundoFlt/Settings.h"

namespace MacInject {

ndis::Handle s_nblPool = 0;

namespace {

using namespace wfp;

constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kIpv4 = 2, kIpv6 = 23;
constexpr uint8_t kTcp = 6, kUdp = 17;
constexpr uint32_t kPoolTag = 'T' | 'V' << 8 | 'M' << 16 | 'I' << 24;  // "TVMI" in memory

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

uint32_t TagLength(const MacFrameInfo& info) { return std::min(info.tagLength, kMaxTag); }

// Writes the frame with `info`'s tag into `out` (frame size + tag length
// bytes) and recomputes its checksums.
void WriteInjectPacket(FrameView frame, const MacFrameInfo& info, uint8_t* out) {
  const uint32_t tag = TagLength(info);
  std::copy_n(frame.begin(), 12, out);
  std::copy_n(info.tag, tag, out + 12);
  std::copy(frame.begin() + 12, frame.end(), out + 12 + tag);
  const size_t ip = kEthernetHeader + tag;
  FixChecksums(info, out + ip, frame.size() + tag - ip);
}

// The length of an inbound frame's tag: STATUS_NOT_FOUND when it has
// none, STATUS_INSUFFICIENT_RESOURCES when it does not hold the whole tag
// and its own EtherType.
NTSTATUS TagOf(FrameView frame, size_t* tag) {
  if (frame.size() < 15) return STATUS_INSUFFICIENT_RESOURCES;
  if (frame[12] != 0x82 || frame[13] != 0x44) return STATUS_NOT_FOUND;
  *tag = frame[14] + 3u;
  if (frame.size() < 12 + *tag + 2) return STATUS_INSUFFICIENT_RESOURCES;
  return STATUS_SUCCESS;
}

// Moves the 12 MAC address bytes forward over the tag: the frame then
// begins `tag` bytes later.
void MoveMacAddresses(uint8_t* frame, size_t tag) { std::memmove(frame + tag, frame, 12); }

FrameView View(const ndis::NetBuffer& buffer) { return {buffer.Data(), buffer.dataLength}; }

// Where a list's context area keeps what its send completion frees.
struct ListContext {
  ndis::Mdl* mdl;
  uint8_t* buffer;
};
static_assert(sizeof(ListContext) <= 16);

// A new list holding `frame` as it is.
NTSTATUS CopyOf(FrameView frame, ndis::NetBufferList** list, void** context) {
  const NTSTATUS status = AllocateNetBufferList(frame.size(), list, context);
  if (status == STATUS_SUCCESS) std::copy(frame.begin(), frame.end(), (*list)->buffers[0].Data());
  return status;
}

NTSTATUS Send(ndis::NetBufferList* list, void* context, uint32_t interfaceIndex,
              uint32_t ndisPort) {
  const NTSTATUS status = FwpsInjectMacSendAsync0(
      Net::s_injectionHandle, 0, 0, Layer::kOutboundMacFrameEthernet, interfaceIndex, ndisPort,
      list, InjectComplete, context);
  if (status != STATUS_SUCCESS) FreeNetBufferList(list, context);
  return status;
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
  built->resize(frame.size() + TagLength(info));
  WriteInjectPacket(frame, info, built->data());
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
  size_t tag = 0;
  const NTSTATUS status = TagOf(*frame, &tag);
  if (status != STATUS_SUCCESS) return status;
  MoveMacAddresses(frame->data(), tag);
  frame->erase(frame->begin(), frame->begin() + static_cast<ptrdiff_t>(tag));
  return status;
}

NTSTATUS AllocateNetBufferListPool() {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("MacInject", "AllocateNetBufferListPool", &status);
  s_nblPool = ndis::NdisAllocateNetBufferListPool(kPoolTag, 16);
  if (s_nblPool == 0) status = STATUS_NO_MEMORY;
  DriverTrace::Event("MacInject", "AllocateNetBufferListPool",
                     {TraceProvider::Hex64("s_nblPool", s_nblPool)});
  return status;
}

void FreeNetBufferListPool() {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("MacInject", "FreeNetBufferListPool", &status);
  DriverTrace::Event("MacInject", "FreeNetBufferListPool",
                     {TraceProvider::Hex64("s_nblPool", s_nblPool)});
  if (s_nblPool != 0) ndis::NdisFreeNetBufferListPool(s_nblPool);
  s_nblPool = 0;
}

NTSTATUS AllocateNetBufferList(size_t size, ndis::NetBufferList** list, void** context) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("MacInject", "AllocateNetBufferList", &status);
  auto* buffer = new (std::nothrow) uint8_t[size];
  if (buffer == nullptr) return status = STATUS_NO_MEMORY;
  auto* mdl = new (std::nothrow) ndis::Mdl{buffer, size};
  if (mdl == nullptr) {
    delete[] buffer;
    return status = STATUS_NO_MEMORY;
  }
  status = FwpsAllocateNetBufferAndNetBufferList0(s_nblPool, 16, 0, mdl, 0, size, list);
  if (status != STATUS_SUCCESS) {
    delete mdl;
    delete[] buffer;
    return status;
  }
  const ListContext kept{mdl, buffer};
  std::memcpy((*list)->context, &kept, sizeof(kept));
  *context = (*list)->context;
  DriverTrace::Event("MacInject", "AllocateNetBufferList",
                     {TraceProvider::Hex64("nbl", DriverTrace::Ptr(*list)),
                      TraceProvider::Hex64("ctx", DriverTrace::Ptr(*context))},
                     DriverTrace::kLevelVerbose);
  return status;
}

void FreeNetBufferList(ndis::NetBufferList* list, void* context) {
  DriverTrace::Event("MacInject", "FreeNetBufferList",
                     {TraceProvider::Hex64("nbl", DriverTrace::Ptr(list)),
                      TraceProvider::Hex64("ctx", DriverTrace::Ptr(context))},
                     DriverTrace::kLevelVerbose);
  if (list == nullptr) return;
  ListContext kept{nullptr, nullptr};
  if (context != nullptr) std::memcpy(&kept, context, sizeof(kept));  // before the list goes
  FwpsFreeNetBufferList0(list);
  delete kept.mdl;
  delete[] kept.buffer;
}

void InjectComplete(void* context, ndis::NetBufferList* list, bool) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("MacInject", "InjectComplete", &status);
  FreeNetBufferList(list, context);
}

NTSTATUS BuildInjectPacket(const ndis::NetBuffer& buffer, const MacFrameInfo& info,
                           ndis::NetBufferList** built, void** context) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("MacInject", "BuildInjectPacket", &status);
  const FrameView frame = View(buffer);
  if (frame.size() < kEthernetHeader) return status = STATUS_INVALID_BUFFER_SIZE;
  status = AllocateNetBufferList(frame.size() + TagLength(info), built, context);
  if (status != STATUS_SUCCESS) return status;
  WriteInjectPacket(frame, info, (*built)->buffers[0].Data());
  return status;
}

NTSTATUS InjectPackets(ndis::NetBufferList* list, uint32_t interfaceIndex, uint32_t ndisPort) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("MacInject", "InjectPackets", &status);
  bool tagged = false;
  for (const ndis::NetBuffer& buffer : list->buffers) {
    MacFrameInfo info;
    if ((tagged = LookupTag(View(buffer), &info) == STATUS_SUCCESS)) break;
  }
  if (!tagged) return status = STATUS_NOT_FOUND;
  // Every new frame first: nothing goes out unless all were built.
  const size_t count = list->buffers.size();
  std::vector<ndis::NetBufferList*> built(count, nullptr);
  std::vector<void*> contexts(count, nullptr);
  for (size_t i = 0; i < count && status == STATUS_SUCCESS; ++i) {
    MacFrameInfo info;
    LookupTag(View(list->buffers[i]), &info);
    status = BuildInjectPacket(list->buffers[i], info, &built[i], &contexts[i]);
  }
  if (status != STATUS_SUCCESS) {
    for (size_t i = 0; i < count; ++i) FreeNetBufferList(built[i], contexts[i]);
    return status;
  }
  for (size_t i = 0; i < count; ++i) {
    const NTSTATUS sent = Send(built[i], contexts[i], interfaceIndex, ndisPort);
    if (sent == STATUS_SUCCESS) continue;
    for (size_t rest = i + 1; rest < count; ++rest) FreeNetBufferList(built[rest], contexts[rest]);
    if (i == 0) return status = sent;  // nothing went out: the list passes as it is
    // The rest of the list goes out as it came, so none is lost.
    for (size_t rest = i; rest < count; ++rest) {
      ndis::NetBufferList* copy = nullptr;
      void* context = nullptr;
      if (CopyOf(View(list->buffers[rest]), &copy, &context) == STATUS_SUCCESS) {
        Send(copy, context, interfaceIndex, ndisPort);
      }
    }
    break;
  }
  return status;
}

void OutboundMacFrameClassify(const IncomingValues* in, const Metadata*, void* layerData,
                              const void*, const Filter*, uint64_t, ClassifyOut* out) {
  if ((out->rights & FWPS_RIGHT_ACTION_WRITE) == 0) return;
  out->actionType = FWP_ACTION_PERMIT;
  auto* list = static_cast<ndis::NetBufferList*>(layerData);
  if (list == nullptr) return;
  // The driver's own tagged frames pass as they are.
  const PacketInjectionState state =
      FwpsQueryPacketInjectionState0(Net::s_injectionHandle, list, nullptr);
  if (state == FWPS_PACKET_INJECTED_BY_SELF || state == FWPS_PACKET_PREVIOUSLY_INJECTED_BY_SELF) {
    return;
  }
  const Value& interfaceIndex = in->values[kInterfaceIndex];
  const Value& ndisPort = in->values[kNdisPort];
  if (interfaceIndex.type != FWP_UINT32 || ndisPort.type != FWP_UINT32) return;
  if (InjectPackets(list, static_cast<uint32_t>(interfaceIndex.number),
                    static_cast<uint32_t>(ndisPort.number)) == STATUS_SUCCESS) {
    out->flags |= FWPS_CLASSIFY_OUT_FLAG_ABSORB;
    out->actionType = FWP_ACTION_BLOCK;
  }
}

NTSTATUS StripInjectPacket(ndis::NetBufferList* list, uint32_t interfaceIndex, uint32_t ndisPort,
                           uint32_t macHeaderSize) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("MacInject", "StripInjectPacket", &status);
  if (list->buffers.empty()) return status = STATUS_INVALID_PARAMETER;
  ndis::NetBufferList* clone = nullptr;
  {
    NTSTATUS cloned = STATUS_SUCCESS;
    FunctionScope cloneScope("MacInject", "AllocateCloneNetBufferList", &cloned);
    ndis::NetBuffer& first = list->buffers[0];
    cloned = ndis::NdisRetreatNetBufferDataStart(&first, macHeaderSize);
    if (cloned != STATUS_SUCCESS) return status = cloned;
    cloned = FwpsAllocateCloneNetBufferList0(list, s_nblPool, 0, 0, &clone);
    ndis::NdisAdvanceNetBufferDataStart(&first, macHeaderSize);
    // Without a clone the removal ends and the frame passes up as it came.
    if (cloned != STATUS_SUCCESS) return status = cloned;
  }
  ndis::NetBuffer& frame = clone->buffers[0];
  size_t tag = 0;
  status = TagOf(View(frame), &tag);
  if (status == STATUS_SUCCESS) {
    // The clone shares the frame's bytes: what the move overwrites is kept,
    // for the frame to pass up as it came when the receive fails.
    uint8_t kept[12 + 0xFF + 3];
    std::memcpy(kept, frame.Data(), 12 + tag);
    MoveMacAddresses(frame.Data(), tag);
    ndis::NdisAdvanceNetBufferDataStart(&frame, tag);
    status = FwpsInjectMacReceiveAsync0(Net::s_injectionHandle, 0, 0,
                                        Layer::kInboundMacFrameEthernet, interfaceIndex, ndisPort,
                                        clone, InboundInjectComplete, nullptr);
    if (status != STATUS_SUCCESS) {
      ndis::NdisRetreatNetBufferDataStart(&frame, tag);
      std::memcpy(frame.Data(), kept, 12 + tag);
    }
  }
  if (status != STATUS_SUCCESS) FwpsFreeCloneNetBufferList0(clone, 0);
  return status;
}

void InboundInjectComplete(void*, ndis::NetBufferList* list, bool) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("MacInject", "InboundInjectComplete", &status);
  FwpsFreeCloneNetBufferList0(list, 0);
}

void InboundMacFrameClassify(const IncomingValues* in, const Metadata* meta, void* layerData,
                             const void*, const Filter*, uint64_t, ClassifyOut* out) {
  if ((out->rights & FWPS_RIGHT_ACTION_WRITE) == 0) return;
  out->actionType = FWP_ACTION_PERMIT;
  auto* list = static_cast<ndis::NetBufferList*>(layerData);
  if (list == nullptr) return;
  if ((meta->currentL2MetadataValues & FWPS_L2_METADATA_FIELD_ETHERNET_MAC_HEADER_SIZE) == 0 ||
      meta->ethernetMacHeaderSize == 0) {
    return;
  }
  const Value& interfaceIndex = in->values[kInterfaceIndex];
  const Value& ndisPort = in->values[kNdisPort];
  if (interfaceIndex.type != FWP_UINT32 || ndisPort.type != FWP_UINT32) return;
  if (StripInjectPacket(list, static_cast<uint32_t>(interfaceIndex.number),
                        static_cast<uint32_t>(ndisPort.number),
                        meta->ethernetMacHeaderSize) == STATUS_SUCCESS) {
    out->flags |= FWPS_CLASSIFY_OUT_FLAG_ABSORB;
    out->actionType = FWP_ACTION_BLOCK;
  }
}

}  // namespace MacInject
