// The endpoint tables: one reference-counted record per TCP or UDP socket
// that binds or connects, indexed by its endpoint handle ("handles") and
// by family, protocol, local address and port ("sources"). Filled and
// emptied by classify functions at the resource-assignment, auth-connect,
// resource-release and endpoint-closure layers.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "platform/FilterEngine.h"
#include "platform/NtStatus.h"

struct EndpointRecord {
  std::atomic<int64_t> references{0};
  std::atomic<uint64_t> flags{0};  // bits are only ever added
  uint16_t family = 0;             // 2 or 23
  uint16_t proto = 0;
  uint8_t s_addr[16] = {};  // addresses and ports in network order
  uint16_t s_port = 0;
  uint16_t s_portPad = 0;
  uint8_t d_addr[16] = {};
  uint16_t d_port = 0;
  uint16_t d_portPad = 0;
  uint8_t o_addr[16] = {};
  uint16_t o_port = 0;
  uint16_t o_portPad = 0;
  uint8_t r_addr[16] = {};
  uint16_t r_port = 0;
  uint16_t r_portPad = 0;
  uint64_t handle = 0;
  uint32_t pid = 0;
  uint32_t peer_pid = 0;
  uint32_t tagLength = 0;
  uint8_t tag[64] = {};
};

namespace EndPoint {

enum Flags : uint64_t {
  kCreatedByHandle = 0x41,
  kSource = 0x2 | 0x4,
  kRemote = 0x8,
  kOriginal = 0x10,
  kPid = 0x80,
  kPeerPid = 0x100,
  kTagCached = 0x200,
};

// Guards both tables: exclusive to insert and delete, shared to look up.
std::shared_mutex& Lock();

NTSTATUS Start();
void Stop();

// `input` is a plain record: family, proto, local address and port, and,
// as its flags say, the remote end (0x8) and the pid (0x80), and the handle.
NTSTATUS InsertSource(const EndpointRecord& input);
// The record of that source with a reference for the caller, or null.
EndpointRecord* LookupSource(uint16_t family, uint16_t proto, const uint8_t address[16],
                             uint32_t port);
// The caller holds Lock() exclusive; the result is valid while it does.
EndpointRecord* FindOrCreateByHandle(uint64_t handle, uint16_t family);
void Release(EndpointRecord* record);

void ResourceAssignmentClassify(const wfp::IncomingValues* inFixedValues,
                                const wfp::Metadata* inMetaValues, void* layerData,
                                const void* classifyContext, const wfp::Filter* filter,
                                uint64_t flowContext, wfp::ClassifyOut* classifyOut);
void AuthConnectClassifyClassify(const wfp::IncomingValues* inFixedValues,
                                 const wfp::Metadata* inMetaValues, void* layerData,
                                 const void* classifyContext, const wfp::Filter* filter,
                                 uint64_t flowContext, wfp::ClassifyOut* classifyOut);
void ResourceReleaseClassify(const wfp::IncomingValues* inFixedValues,
                             const wfp::Metadata* inMetaValues, void* layerData,
                             const void* classifyContext, const wfp::Filter* filter,
                             uint64_t flowContext, wfp::ClassifyOut* classifyOut);

// The number of records in each table, for tests.
size_t SourcesSize();
size_t HandlesSize();

}  // namespace EndPoint
