// Layer-2 tags: outbound frames get the tag of the first matching
// authorisation rule, else that of the socket's owning process, inserted
// between the MAC addresses and the EtherType; inbound frames with
// EtherType 0x8244 lose theirs. The classify handlers work on the filter
// engine's frame lists, with new lists from the driver's own pool; the
// frame functions below them on plain byte buffers. The kernel programs in
// bpf/ do the same work on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/FilterEngine.h"
#include "platform/NetBufferList.h"
#include "platform/NtStatus.h"

namespace MacInject {

using Frame = std::vector<uint8_t>;
using FrameView = std::span<const uint8_t>;

struct MacFrameInfo {
  uint16_t family = 0;    // 2 or 23
  uint16_t protocol = 0;  // 6 or 17
  uint8_t sourceAddress[16] = {};  // network order, IPv4 in the first 4 bytes
  uint16_t sourcePort = 0;
  uint8_t destinationAddress[16] = {};
  uint16_t destinationPort = 0;
  uint32_t tagLength = 0;
  uint8_t tag[64] = {};
  uint32_t ipHeaderLength = 0;  // IP header to transport header, IPv6 extensions included
  bool fragment = false;        // IPv4 MF or offset, or an IPv6 Fragment header
};

constexpr uint32_t kMaxTag = 64;

// Copies `length` bytes at `offset`; STATUS_NO_MEMORY beyond the frame.
NTSTATUS ReadFrameBytes(FrameView frame, size_t offset, void* destination, size_t length);
// Walks the IPv6 header at `offset` and its extension headers; `header`
// gets the 40 bytes with byte 6 naming the upper-layer protocol.
NTSTATUS SkipIpv6ExtensionHeaders(uint8_t header[40], FrameView frame, size_t offset,
                                  size_t* transportOffset, bool* fragment);
// IPv4 or IPv6 TCP or UDP; STATUS_NOT_SUPPORTED otherwise.
NTSTATUS ParseFrame(FrameView frame, MacFrameInfo* info);
// STATUS_SUCCESS with the tag in `info`, STATUS_NOT_FOUND, or the parse
// failure. Reads the AuthzRules store, the endpoint and process tables.
NTSTATUS LookupTag(FrameView frame, MacFrameInfo* info);
// The frame with `info`'s tag after byte 11 and its checksums recomputed.
NTSTATUS BuildInjectPacket(FrameView frame, const MacFrameInfo& info, Frame* built);
// Recomputes the IPv4 header and the TCP or UDP checksum of the packet at
// `ip`, `available` bytes long, where its fields lie within those bytes and
// the packet is no fragment.
void FixChecksums(const MacFrameInfo& info, uint8_t* ip, size_t available);
// Removes the tag of an inbound frame in place: STATUS_NOT_FOUND when it is
// not tagged, STATUS_INSUFFICIENT_RESOURCES when it does not hold the whole
// tag and its own EtherType.
NTSTATUS StripInjectPacket(Frame* frame);

// The frame buffer pool ("TVMI", 16 bytes of list context), from the
// network start to its stop; 0 while there is none.
extern ndis::Handle s_nblPool;

// Called by the network start and stop.
NTSTATUS AllocateNetBufferListPool();
void FreeNetBufferListPool();

void OutboundMacFrameClassify(const wfp::IncomingValues* inFixedValues,
                              const wfp::Metadata* inMetaValues, void* layerData,
                              const void* classifyContext, const wfp::Filter* filter,
                              uint64_t flowContext, wfp::ClassifyOut* classifyOut);
void InboundMacFrameClassify(const wfp::IncomingValues* inFixedValues,
                             const wfp::Metadata* inMetaValues, void* layerData,
                             const void* classifyContext, const wfp::Filter* filter,
                             uint64_t flowContext, wfp::ClassifyOut* classifyOut);

// The outbound path for one list: STATUS_NOT_FOUND (nothing sent, the list
// passes) when no frame has a tag; else every frame is rebuilt before any
// is sent. STATUS_SUCCESS means the list is to be absorbed: when a send
// fails after others went out, the list's remaining frames are sent
// unchanged, so none goes out twice and none is lost.
NTSTATUS InjectPackets(ndis::NetBufferList* list, uint32_t interfaceIndex, uint32_t ndisPort);
// A new list from the pool holding the frame of `buffer` with `info`'s tag
// and its checksums recomputed; `context` is what InjectComplete frees.
NTSTATUS BuildInjectPacket(const ndis::NetBuffer& buffer, const MacFrameInfo& info,
                           ndis::NetBufferList** built, void** context);
// A list over a new buffer of `size` bytes; its context area names the
// descriptor and the buffer.
NTSTATUS AllocateNetBufferList(size_t size, ndis::NetBufferList** list, void** context);
void FreeNetBufferList(ndis::NetBufferList* list, void* context);
void InjectComplete(void* context, ndis::NetBufferList* list, bool dispatchLevel);
// Removes the tag of the list's first frame, whose data starts
// `macHeaderSize` bytes after its MAC header, and receives the result in
// its place: STATUS_SUCCESS means the list is to be absorbed.
NTSTATUS StripInjectPacket(ndis::NetBufferList* list, uint32_t interfaceIndex, uint32_t ndisPort,
                           uint32_t macHeaderSize);
void InboundInjectComplete(void* context, ndis::NetBufferList* list, bool dispatchLevel);

}  // namespace MacInject
