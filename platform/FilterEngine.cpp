#include "platform/FilterEngine.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace wfp {

namespace {

struct LiveFilter {
  uint64_t id;
  Handle session;
  bool committed;  // live: added outside a transaction or committed
  Layer layer;
  uint32_t actionType;
  Guid calloutKey;
  std::vector<FilterCondition> conditions;
};

struct Session {
  bool dynamic = false;
  bool inTransaction = false;
  // What the open transaction added, to drop at an abort.
  std::vector<Guid> txSubLayers;
  std::vector<uint32_t> txCallouts;
  std::vector<uint64_t> txFilters;
};

struct Engine {
  std::mutex mutex;
  Handle nextHandle = 0;
  uint32_t nextCalloutId = 0;
  uint64_t nextFilterId = 0;
  std::map<Handle, Session> sessions;
  std::map<std::string, Handle> subLayers;  // by key text, with their session
  std::map<uint32_t, std::pair<Handle, ManagementCallout>> callouts;
  std::map<uint64_t, LiveFilter> filters;
  std::map<uint32_t, CalloutRecord> runtime;
  std::vector<Handle> injectionHandles;
  std::vector<Handle> redirectHandles;
  int hooked[static_cast<int>(Layer::kCount)] = {};
  std::function<bool(Layer, bool)> attacher;
  MacSink macSink;
  std::map<std::string, std::pair<int, NTSTATUS>> failures;
};

Engine& E() {
  static Engine engine;
  return engine;
}

// Consumes an injected failure of `call`; the caller holds the lock.
NTSTATUS Injected(const char* call) {
  auto it = E().failures.find(call);
  if (it == E().failures.end()) return STATUS_SUCCESS;
  if (--it->second.first > 0) return STATUS_SUCCESS;
  const NTSTATUS status = it->second.second;
  E().failures.erase(it);
  return status;
}

// A layer's filter count changed by `delta`; attaches or detaches its
// hook at the edges. False when the hook cannot be attached.
bool Hook(Layer layer, int delta) {
  int& count = E().hooked[static_cast<int>(layer)];
  const bool was = count > 0;
  count += delta;
  const bool is = count > 0;
  if (was == is || !E().attacher) return true;
  if (E().attacher(layer, is)) return true;
  count -= delta;
  return false;
}

void DropFilter(uint64_t id) {
  auto it = E().filters.find(id);
  if (it == E().filters.end()) return;
  if (it->second.committed) Hook(it->second.layer, -1);
  E().filters.erase(it);
}

bool Matches(const LiveFilter& filter, const IncomingValues& values) {
  for (const FilterCondition& condition : filter.conditions) {
    const Value& value = values.values[condition.fieldKey];
    if (value.type != condition.conditionValue.type) return false;
    if (value.type == FWP_BYTE_ARRAY16_TYPE
            ? std::memcmp(value.bytes16, condition.conditionValue.bytes16, 16) != 0
            : value.number != condition.conditionValue.number) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Guid::IsZero() const {
  return std::all_of(bytes, bytes + 16, [](uint8_t b) { return b == 0; });
}
bool Guid::operator==(const Guid& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
std::string Guid::Text() const {
  char text[40];
  std::snprintf(text, sizeof(text),
                "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                bytes[3], bytes[2], bytes[1], bytes[0], bytes[5], bytes[4], bytes[7], bytes[6],
                bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                bytes[15]);
  return text;
}

NTSTATUS UuidCreate(Guid* guid) {
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (const NTSTATUS failed = Injected("ExUuidCreate")) return failed;
  }
  if (RAND_bytes(guid->bytes, sizeof(guid->bytes)) != 1) return STATUS_UNSUCCESSFUL;
  guid->bytes[7] = static_cast<uint8_t>((guid->bytes[7] & 0x0F) | 0x40);
  guid->bytes[8] = static_cast<uint8_t>((guid->bytes[8] & 0x3F) | 0x80);
  return STATUS_SUCCESS;
}

NTSTATUS FwpmEngineOpen0(uint32_t sessionFlags, Handle* engine) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmEngineOpen0")) return failed;
  *engine = ++E().nextHandle;
  E().sessions[*engine].dynamic = (sessionFlags & FWPM_SESSION_FLAG_DYNAMIC) != 0;
  return STATUS_SUCCESS;
}

NTSTATUS FwpmEngineClose0(Handle engine) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmEngineClose0")) return failed;
  auto session = E().sessions.find(engine);
  if (session == E().sessions.end()) return STATUS_INVALID_HANDLE;
  if (session->second.dynamic) {
    std::vector<uint64_t> filters;
    for (const auto& [id, filter] : E().filters) {
      if (filter.session == engine) filters.push_back(id);
    }
    for (uint64_t id : filters) DropFilter(id);
    std::erase_if(E().callouts, [&](const auto& entry) { return entry.second.first == engine; });
    std::erase_if(E().subLayers, [&](const auto& entry) { return entry.second == engine; });
  }
  E().sessions.erase(session);
  return STATUS_SUCCESS;
}

NTSTATUS FwpmTransactionBegin0(Handle engine, uint32_t) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmTransactionBegin0")) return failed;
  auto session = E().sessions.find(engine);
  if (session == E().sessions.end()) return STATUS_INVALID_HANDLE;
  if (session->second.inTransaction) return STATUS_UNSUCCESSFUL;
  session->second = Session{session->second.dynamic, true, {}, {}, {}};
  return STATUS_SUCCESS;
}

NTSTATUS FwpmTransactionCommit0(Handle engine) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmTransactionCommit0")) return failed;
  auto session = E().sessions.find(engine);
  if (session == E().sessions.end() || !session->second.inTransaction) {
    return STATUS_INVALID_HANDLE;
  }
  std::vector<Layer> attached;
  for (uint64_t id : session->second.txFilters) {
    LiveFilter& filter = E().filters.at(id);
    if (!Hook(filter.layer, +1)) {
      for (Layer layer : attached) Hook(layer, -1);
      return STATUS_UNSUCCESSFUL;
    }
    attached.push_back(filter.layer);
  }
  for (uint64_t id : session->second.txFilters) E().filters.at(id).committed = true;
  session->second = Session{session->second.dynamic, false, {}, {}, {}};
  return STATUS_SUCCESS;
}

NTSTATUS FwpmTransactionAbort0(Handle engine) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmTransactionAbort0")) return failed;
  auto session = E().sessions.find(engine);
  if (session == E().sessions.end() || !session->second.inTransaction) {
    return STATUS_INVALID_HANDLE;
  }
  for (uint64_t id : session->second.txFilters) DropFilter(id);
  for (uint32_t id : session->second.txCallouts) E().callouts.erase(id);
  for (const Guid& key : session->second.txSubLayers) E().subLayers.erase(key.Text());
  session->second = Session{session->second.dynamic, false, {}, {}, {}};
  return STATUS_SUCCESS;
}

NTSTATUS FwpmSubLayerAdd0(Handle engine, const SubLayer& subLayer) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmSubLayerAdd0")) return failed;
  auto session = E().sessions.find(engine);
  if (session == E().sessions.end()) return STATUS_INVALID_HANDLE;
  if (!E().subLayers.emplace(subLayer.subLayerKey.Text(), engine).second) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  if (session->second.inTransaction) session->second.txSubLayers.push_back(subLayer.subLayerKey);
  return STATUS_SUCCESS;
}

NTSTATUS FwpmSubLayerDeleteByKey0(Handle engine, const Guid& key) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmSubLayerDeleteByKey0")) return failed;
  if (E().sessions.count(engine) == 0) return STATUS_INVALID_HANDLE;
  return E().subLayers.erase(key.Text()) ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

NTSTATUS FwpmCalloutAdd0(Handle engine, const ManagementCallout& callout, uint32_t* id) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmCalloutAdd0")) return failed;
  auto session = E().sessions.find(engine);
  if (session == E().sessions.end()) return STATUS_INVALID_HANDLE;
  *id = ++E().nextCalloutId;
  E().callouts[*id] = {engine, callout};
  if (session->second.inTransaction) session->second.txCallouts.push_back(*id);
  return STATUS_SUCCESS;
}

NTSTATUS FwpmCalloutDeleteById0(Handle engine, uint32_t id) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmCalloutDeleteById0")) return failed;
  if (E().sessions.count(engine) == 0) return STATUS_INVALID_HANDLE;
  return E().callouts.erase(id) ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

NTSTATUS FwpmFilterAdd0(Handle engine, const FilterRecord& filter, uint64_t* id) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmFilterAdd0")) return failed;
  auto session = E().sessions.find(engine);
  if (session == E().sessions.end()) return STATUS_INVALID_HANDLE;
  if (!filter.subLayerKey.IsZero() && E().subLayers.count(filter.subLayerKey.Text()) == 0) {
    return STATUS_NOT_FOUND;
  }
  *id = ++E().nextFilterId;
  LiveFilter live{*id,
                  engine,
                  false,
                  filter.layer,
                  filter.actionType,
                  filter.calloutKey,
                  std::vector<FilterCondition>(filter.filterConditions,
                                               filter.filterConditions +
                                                   filter.numFilterConditions)};
  if (!session->second.inTransaction) {
    if (!Hook(filter.layer, +1)) return STATUS_UNSUCCESSFUL;
    live.committed = true;
  } else {
    session->second.txFilters.push_back(*id);
  }
  E().filters.emplace(*id, std::move(live));
  return STATUS_SUCCESS;
}

NTSTATUS FwpmFilterDeleteById0(Handle engine, uint64_t id) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpmFilterDeleteById0")) return failed;
  if (E().sessions.count(engine) == 0) return STATUS_INVALID_HANDLE;
  if (E().filters.count(id) == 0) return STATUS_NOT_FOUND;
  DropFilter(id);
  return STATUS_SUCCESS;
}

NTSTATUS FwpsCalloutRegister2(void*, const CalloutRecord& callout, uint32_t* id) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpsCalloutRegister2")) return failed;
  for (const auto& [existing, record] : E().runtime) {
    if (record.calloutKey == callout.calloutKey) return STATUS_OBJECT_NAME_COLLISION;
  }
  *id = ++E().nextCalloutId;
  E().runtime[*id] = callout;
  return STATUS_SUCCESS;
}

NTSTATUS FwpsCalloutUnregisterById0(uint32_t id) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpsCalloutUnregisterById0")) return failed;
  return E().runtime.erase(id) ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

NTSTATUS FwpsInjectionHandleCreate0(uint16_t, uint32_t, Handle* handle) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpsInjectionHandleCreate0")) return failed;
  *handle = ++E().nextHandle;
  E().injectionHandles.push_back(*handle);
  return STATUS_SUCCESS;
}

NTSTATUS FwpsInjectionHandleDestroy0(Handle handle) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpsInjectionHandleDestroy0")) return failed;
  return std::erase(E().injectionHandles, handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS FwpsRedirectHandleCreate0(const Guid&, uint32_t, Handle* handle) {
  std::lock_guard<std::mutex> lock(E().mutex);
  if (const NTSTATUS failed = Injected("FwpsRedirectHandleCreate0")) return failed;
  *handle = ++E().nextHandle;
  E().redirectHandles.push_back(*handle);
  return STATUS_SUCCESS;
}

void FwpsRedirectHandleDestroy0(Handle handle) {
  std::lock_guard<std::mutex> lock(E().mutex);
  std::erase(E().redirectHandles, handle);
}

RedirectState FwpsQueryConnectionRedirectState0(Handle redirectRecords, Handle redirectHandle) {
  if (redirectRecords == 0) return FWPS_CONNECTION_NOT_REDIRECTED;
  return redirectRecords == redirectHandle ? FWPS_CONNECTION_REDIRECTED_BY_SELF
                                           : FWPS_CONNECTION_REDIRECTED_BY_OTHER;
}

namespace {
// A classify handle: the request it stands for and its writable copy.
struct ClassifyHandle {
  ConnectRequest* request;
  ConnectRequest writable;
};
}  // namespace

NTSTATUS FwpsAcquireClassifyHandle0(const void* classifyContext, uint32_t,
                                    uint64_t* classifyHandle) {
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (const NTSTATUS failed = Injected("FwpsAcquireClassifyHandle0")) return failed;
  }
  if (classifyContext == nullptr) return STATUS_INVALID_PARAMETER;
  auto* request = static_cast<ConnectRequest*>(const_cast<void*>(classifyContext));
  *classifyHandle = reinterpret_cast<uint64_t>(new ClassifyHandle{request, *request});
  return STATUS_SUCCESS;
}

void FwpsReleaseClassifyHandle0(uint64_t classifyHandle) {
  delete reinterpret_cast<ClassifyHandle*>(classifyHandle);
}

NTSTATUS FwpsAcquireWritableLayerDataPointer0(uint64_t classifyHandle, uint64_t, uint32_t,
                                              void** writableLayerData, ClassifyOut*) {
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (const NTSTATUS failed = Injected("FwpsAcquireWritableLayerDataPointer0")) return failed;
  }
  *writableLayerData = &reinterpret_cast<ClassifyHandle*>(classifyHandle)->writable;
  return STATUS_SUCCESS;
}

void FwpsApplyModifiedLayerData0(uint64_t classifyHandle, void* modifiedLayerData, uint32_t) {
  auto* handle = reinterpret_cast<ClassifyHandle*>(classifyHandle);
  if (modifiedLayerData != nullptr) *handle->request = handle->writable;
}

namespace {

uint32_t RunCallouts(const IncomingValues& values, const Metadata& metadata, void* layerData,
                     const void* classifyContext) {
  struct Call {
    ClassifyFn fn;
    Filter filter;
  };
  std::vector<Call> calls;
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    for (const auto& [id, filter] : E().filters) {
      if (!filter.committed || filter.layer != values.layer || !Matches(filter, values)) continue;
      for (const auto& [calloutId, callout] : E().runtime) {
        if (callout.calloutKey == filter.calloutKey && callout.classifyFn) {
          calls.push_back({callout.classifyFn, Filter{id, filter.actionType, calloutId}});
        }
      }
    }
  }
  uint32_t action = FWP_ACTION_PERMIT;
  for (const Call& call : calls) {
    ClassifyOut out;
    call.fn(&values, &metadata, layerData, classifyContext, &call.filter, 0, &out);
    if (out.actionType == FWP_ACTION_BLOCK) return FWP_ACTION_BLOCK;
    if (call.filter.actionType == FWP_ACTION_CALLOUT_TERMINATING &&
        out.actionType == FWP_ACTION_PERMIT) {
      return FWP_ACTION_PERMIT;
    }
    action = out.actionType == FWP_ACTION_NONE ? action : out.actionType;
  }
  return action == FWP_ACTION_CONTINUE ? FWP_ACTION_PERMIT : action;
}

NTSTATUS InjectMac(const char* call, Handle injectionHandle, Layer layer, uint32_t interfaceIndex,
                   ndis::NetBufferList* list, InjectCompleteFn completion, void* context) {
  MacSink sink;
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (const NTSTATUS failed = Injected(call)) return failed;
    if (std::find(E().injectionHandles.begin(), E().injectionHandles.end(), injectionHandle) ==
        E().injectionHandles.end()) {
      return STATUS_INVALID_HANDLE;
    }
    sink = E().macSink;
  }
  if (list == nullptr) return STATUS_INVALID_PARAMETER;
  list->injectedBy = injectionHandle;
  if (sink) sink(layer, interfaceIndex, list);
  if (completion) completion(context, list, false);
  return STATUS_SUCCESS;
}

}  // namespace

uint32_t Classify(const IncomingValues& values, const Metadata& metadata,
                  ConnectRequest* request) {
  return RunCallouts(values, metadata, request, request);
}

uint32_t Classify(const IncomingValues& values, const Metadata& metadata,
                  ndis::NetBufferList* frames) {
  return RunCallouts(values, metadata, frames, nullptr);
}

NTSTATUS FwpsAllocateNetBufferAndNetBufferList0(Handle pool, uint16_t contextSize, uint16_t,
                                                ndis::Mdl* mdl, size_t dataOffset,
                                                size_t dataLength, ndis::NetBufferList** list) {
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (const NTSTATUS failed = Injected("FwpsAllocateNetBufferAndNetBufferList0")) return failed;
  }
  if (contextSize > sizeof((*list)->context)) return STATUS_INVALID_PARAMETER;
  ndis::NetBufferList* made = ndis::NewNetBufferList(pool);
  if (made == nullptr) return STATUS_NO_MEMORY;
  made->contextSize = contextSize;
  if (mdl != nullptr) made->buffers.push_back({mdl, dataOffset, dataLength});
  *list = made;
  return STATUS_SUCCESS;
}

void FwpsFreeNetBufferList0(ndis::NetBufferList* list) {
  if (list != nullptr) ndis::DeleteNetBufferList(list);
}

NTSTATUS FwpsAllocateCloneNetBufferList0(const ndis::NetBufferList* original, Handle listPool,
                                         Handle, uint32_t, ndis::NetBufferList** clone) {
  {
    std::lock_guard<std::mutex> lock(E().mutex);
    if (const NTSTATUS failed = Injected("FwpsAllocateCloneNetBufferList0")) return failed;
  }
  ndis::NetBufferList* made = ndis::NewNetBufferList(listPool);
  if (made == nullptr) return STATUS_NO_MEMORY;
  made->buffers = original->buffers;  // the same descriptors: the data is shared
  made->clone = true;
  *clone = made;
  return STATUS_SUCCESS;
}

void FwpsFreeCloneNetBufferList0(ndis::NetBufferList* clone, uint32_t) {
  if (clone != nullptr) ndis::DeleteNetBufferList(clone);
}

PacketInjectionState FwpsQueryPacketInjectionState0(Handle injectionHandle,
                                                    const ndis::NetBufferList* list, Handle*) {
  if (list == nullptr || list->injectedBy == 0) return FWPS_PACKET_NOT_INJECTED;
  return list->injectedBy == injectionHandle ? FWPS_PACKET_INJECTED_BY_SELF
                                             : FWPS_PACKET_INJECTED_BY_OTHER;
}

NTSTATUS FwpsInjectMacSendAsync0(Handle injectionHandle, Handle, uint32_t, Layer layerId,
                                 uint32_t interfaceIndex, uint32_t, ndis::NetBufferList* list,
                                 InjectCompleteFn completion, void* completionContext) {
  return InjectMac("FwpsInjectMacSendAsync0", injectionHandle, layerId, interfaceIndex, list,
                   completion, completionContext);
}

NTSTATUS FwpsInjectMacReceiveAsync0(Handle injectionHandle, Handle, uint32_t, Layer layerId,
                                    uint32_t interfaceIndex, uint32_t, ndis::NetBufferList* list,
                                    InjectCompleteFn completion, void* completionContext) {
  return InjectMac("FwpsInjectMacReceiveAsync0", injectionHandle, layerId, interfaceIndex, list,
                   completion, completionContext);
}

void SetMacInjectionSink(MacSink sink) {
  std::lock_guard<std::mutex> lock(E().mutex);
  E().macSink = std::move(sink);
}

void SetHookAttacher(std::function<bool(Layer, bool)> attacher) {
  std::lock_guard<std::mutex> lock(E().mutex);
  E().attacher = std::move(attacher);
}

void InjectFailure(const std::string& call, int nth, NTSTATUS status) {
  std::lock_guard<std::mutex> lock(E().mutex);
  E().failures[call] = {nth, status};
}

void ClearFailures() {
  std::lock_guard<std::mutex> lock(E().mutex);
  E().failures.clear();
}

Counts GetCounts() {
  std::lock_guard<std::mutex> lock(E().mutex);
  Counts counts;
  counts.sessions = static_cast<int>(E().sessions.size());
  for (const auto& [handle, session] : E().sessions) counts.transactions += session.inTransaction;
  counts.subLayers = static_cast<int>(E().subLayers.size());
  counts.managementCallouts = static_cast<int>(E().callouts.size());
  counts.filters = static_cast<int>(E().filters.size());
  counts.runtimeCallouts = static_cast<int>(E().runtime.size());
  counts.injectionHandles = static_cast<int>(E().injectionHandles.size());
  counts.redirectHandles = static_cast<int>(E().redirectHandles.size());
  for (int hooked : E().hooked) counts.attachedHooks += hooked > 0;
  return counts;
}

}  // namespace wfp
