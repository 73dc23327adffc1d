// The NDIS frame lists the layer-2 filter-engine layers carry, and the
// pools they come from. A NET_BUFFER is a window (data offset and length)
// on one memory descriptor (MDL); in this stand-in a frame always lies in
// one descriptor, so its bytes are contiguous.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/NtStatus.h"

namespace ndis {

using Handle = uint64_t;  // 0 is no handle

struct Mdl {
  uint8_t* address = nullptr;
  size_t byteCount = 0;
};

struct NetBuffer {
  Mdl* mdl = nullptr;
  size_t dataOffset = 0;  // the data start, from the descriptor's start
  size_t dataLength = 0;
  uint8_t* Data() const { return mdl->address + dataOffset; }
};

struct NetBufferList {
  std::vector<NetBuffer> buffers;
  uint8_t context[16] = {};  // the list's context area
  uint16_t contextSize = 0;
  Handle pool = 0;
  bool clone = false;
  // The injection handle that sent or received it; 0 for the stack's own.
  uint64_t injectedBy = 0;
};

// A pool of lists with `contextSize` bytes of context each; 0 when there
// is no memory (or a test made the call fail).
Handle NdisAllocateNetBufferListPool(uint32_t poolTag, uint16_t contextSize);
void NdisFreeNetBufferListPool(Handle pool);
// Moves the data start back by `length` bytes (into the bytes before it):
// STATUS_INSUFFICIENT_RESOURCES when the descriptor has fewer before it.
NTSTATUS NdisRetreatNetBufferDataStart(NetBuffer* buffer, size_t length);
void NdisAdvanceNetBufferDataStart(NetBuffer* buffer, size_t length);

// For the filter engine's allocation calls: a new list of `pool` (null
// when there is no such pool), and its end.
NetBufferList* NewNetBufferList(Handle pool);
void DeleteNetBufferList(NetBufferList* list);

// The lists of `pool` (0: of every pool) not yet freed, and the pools.
int LiveNetBufferLists(Handle pool = 0);
int LiveNetBufferListPools();

}  // namespace ndis
