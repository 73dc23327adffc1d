#include "platform/NetBufferList.h"

#include <map>
#include <mutex>
#include <new>

namespace ndis {

namespace {

struct Pools {
  std::mutex mutex;
  Handle next = 0;
  std::map<Handle, int> live;  // pool -> its lists not yet freed
};

Pools& P() {
  static Pools pools;
  return pools;
}

}  // namespace

Handle NdisAllocateNetBufferListPool(uint32_t, uint16_t) {
  std::lock_guard<std::mutex> lock(P().mutex);
  const Handle pool = ++P().next;
  P().live[pool] = 0;
  return pool;
}

void NdisFreeNetBufferListPool(Handle pool) {
  std::lock_guard<std::mutex> lock(P().mutex);
  P().live.erase(pool);
}

NTSTATUS NdisRetreatNetBufferDataStart(NetBuffer* buffer, size_t length) {
  if (buffer->dataOffset < length) return STATUS_INSUFFICIENT_RESOURCES;
  buffer->dataOffset -= length;
  buffer->dataLength += length;
  return STATUS_SUCCESS;
}

void NdisAdvanceNetBufferDataStart(NetBuffer* buffer, size_t length) {
  buffer->dataOffset += length;
  buffer->dataLength -= length;
}

NetBufferList* NewNetBufferList(Handle pool) {
  std::lock_guard<std::mutex> lock(P().mutex);
  auto it = P().live.find(pool);
  if (it == P().live.end()) return nullptr;
  auto* list = new (std::nothrow) NetBufferList;
  if (list == nullptr) return nullptr;
  list->pool = pool;
  ++it->second;
  return list;
}

void DeleteNetBufferList(NetBufferList* list) {
  {
    std::lock_guard<std::mutex> lock(P().mutex);
    auto it = P().live.find(list->pool);
    if (it != P().live.end()) --it->second;
  }
  delete list;
}

int LiveNetBufferLists(Handle pool) {
  std::lock_guard<std::mutex> lock(P().mutex);
  int count = 0;
  for (const auto& [handle, lists] : P().live) {
    if (pool == 0 || pool == handle) count += lists;
  }
  return count;
}

int LiveNetBufferListPools() {
  std::lock_guard<std::mutex> lock(P().mutex);
  return static_cast<int>(P().live.size());
}

}  // namespace ndis
