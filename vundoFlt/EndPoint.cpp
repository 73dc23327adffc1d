#include "vundoFlt/EndPoint.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "vundoFlt/Callout.h"
#include "vundoFlt/DriverTrace.h"

namespace EndPoint {

namespace {

using namespace wfp;

constexpr uint16_t kFamilyV4 = 2;
constexpr uint16_t kFamilyV6 = 23;

// The "sources" key: family, proto, port, then the address (4 bytes as one
// number for IPv4, 16 bytes in order otherwise), all unsigned.
struct SourceKey {
  uint16_t family;
  uint16_t proto;
  uint16_t port;
  uint32_t v4;
  uint8_t v6[16];
  bool operator<(const SourceKey& other) const {
    if (family != other.family) return family < other.family;
    if (proto != other.proto) return proto < other.proto;
    if (port != other.port) return port < other.port;
    if (family == kFamilyV4) return v4 < other.v4;
    return std::memcmp(v6, other.v6, 16) < 0;
  }
};

SourceKey KeyOf(const EndpointRecord& record) {
  SourceKey key{record.family, record.proto, record.s_port, 0, {}};
  std::memcpy(&key.v4, record.s_addr, 4);
  std::memcpy(key.v6, record.s_addr, 16);
  return key;
}

std::shared_mutex g_lock;
std::map<SourceKey, EndpointRecord*> g_sources;
std::map<uint64_t, EndpointRecord*> g_handles;

void Reference(EndpointRecord* record) { ++record->references; }

std::string Address(uint16_t family, const uint8_t* address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family == kFamilyV4 ? AF_INET : AF_INET6, address, text, sizeof(text));
  return text;
}

void Trace(const char* table, const EndpointRecord& r, const char* op) {
  if (r.family != kFamilyV4 && r.family != kFamilyV6) return;
  DriverTrace::Event(
      "EndPoint", "Trace",
      {TraceProvider::Text("table", table), TraceProvider::Text("op", op),
       TraceProvider::Hex64("handle", r.handle), TraceProvider::Unsigned("pid", r.pid),
       TraceProvider::Unsigned("peer_pid", r.peer_pid), TraceProvider::Unsigned("proto", r.proto),
       TraceProvider::Text("s_addr", Address(r.family, r.s_addr)),
       TraceProvider::Unsigned("s_port", ntohs(r.s_port)),
       TraceProvider::Text("d_addr", Address(r.family, r.d_addr)),
       TraceProvider::Unsigned("d_port", ntohs(r.d_port)),
       TraceProvider::Text("o_addr", Address(r.family, r.o_addr)),
       TraceProvider::Unsigned("o_port", ntohs(r.o_port)),
       TraceProvider::Text("r_addr", Address(r.family, r.r_addr)),
       TraceProvider::Unsigned("r_port", ntohs(r.r_port))});
}

// Puts `record` into a table; the newest record for a key wins. The
// caller holds the lock exclusive.
template <typename Key>
EndpointRecord* Insert(const char* name, std::map<Key, EndpointRecord*>& table, const Key& key,
                       EndpointRecord* record) {
  Trace(name, *record, "Insert");
  auto [it, added] = table.emplace(key, record);
  if (added) {
    Reference(record);
  } else if (it->second != record) {
    Release(it->second);
    it->second = record;
    Reference(record);
  }
  return it->second;
}

// Removes the "sources" entry under the record's key when that entry is
// this record: another live endpoint may have taken the key since.
void Delete(EndpointRecord* record) {
  auto it = g_sources.find(KeyOf(*record));
  if (it == g_sources.end() || it->second != record) return;
  Trace("sources", *record, "Delete");
  g_sources.erase(it);
  Release(record);
}

void Copy(uint8_t* to, const Value& value, uint16_t family) {
  if (family == kFamilyV4 && value.type == FWP_UINT32) {
    const uint32_t network = htonl(static_cast<uint32_t>(value.number));
    std::memcpy(to, &network, 4);
  } else if (value.type == FWP_BYTE_ARRAY16_TYPE) {
    std::memcpy(to, value.bytes16, 16);
  }
}

bool HasPidAndHandle(const Metadata* meta) {
  const uint32_t both =
      FWPS_METADATA_FIELD_PROCESS_ID | FWPS_METADATA_FIELD_TRANSPORT_ENDPOINT_HANDLE;
  return (meta->currentMetadataValues & both) == both;
}

void FillInput(const Metadata* meta, EndpointRecord* input) {
  input->pid = static_cast<uint32_t>(meta->processId);
  input->handle = meta->transportEndpointHandle;
}

}  // namespace

std::shared_mutex& Lock() { return g_lock; }

NTSTATUS Start() {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("EndPoint", "Start", &status);
  Callout::s_slots[1] = ResourceAssignmentClassify;
  Callout::s_slots[2] = ResourceAssignmentClassify;
  Callout::s_slots[3] = AuthConnectClassifyClassify;
  Callout::s_slots[4] = AuthConnectClassifyClassify;
  for (int slot = 9; slot <= 12; ++slot) Callout::s_slots[slot] = ResourceReleaseClassify;
  return status;
}

void Stop() {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("EndPoint", "Stop", &status);
  std::unique_lock<std::shared_mutex> lock(g_lock);
  while (!g_sources.empty()) {
    EndpointRecord* record = g_sources.begin()->second;
    Trace("sources", *record, "Delete");
    g_sources.erase(g_sources.begin());
    Release(record);
  }
  while (!g_handles.empty()) {
    EndpointRecord* record = g_handles.begin()->second;
    Trace("handles", *record, "Delete");
    g_handles.erase(g_handles.begin());
    Release(record);
  }
}

void Release(EndpointRecord* record) {
  if (--record->references == 0) delete record;
}

EndpointRecord* FindOrCreateByHandle(uint64_t handle, uint16_t family) {
  auto it = g_handles.find(handle);
  if (it != g_handles.end()) return it->second;
  auto* record = new (std::nothrow) EndpointRecord;
  if (record == nullptr) return nullptr;
  record->flags |= kCreatedByHandle;
  record->handle = handle;
  record->family = family;
  Reference(record);  // the creator's
  EndpointRecord* held = Insert("handles", g_handles, handle, record);
  Release(record);
  return held;
}

NTSTATUS InsertSource(const EndpointRecord& input) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("EndPoint", "InsertSource", &status);
  std::unique_lock<std::shared_mutex> lock(g_lock);
  EndpointRecord* record = FindOrCreateByHandle(input.handle, input.family);
  if (record == nullptr) {
    status = STATUS_NO_MEMORY;
    return status;
  }
  Delete(record);
  record->flags |= kSource;
  record->proto = input.proto;
  std::memcpy(record->s_addr, input.s_addr, 16);
  record->s_port = input.s_port;
  const uint64_t flags = input.flags;
  if (flags & kRemote) {
    record->flags |= kRemote;
    std::memcpy(record->d_addr, input.d_addr, 16);
    record->d_port = input.d_port;
  }
  if (flags & kPid) {
    record->flags |= kPid;
    record->pid = input.pid;
  }
  status = Insert("sources", g_sources, KeyOf(*record), record) ? STATUS_SUCCESS
                                                                 : STATUS_NO_MEMORY;
  return status;
}

EndpointRecord* LookupSource(uint16_t family, uint16_t proto, const uint8_t address[16],
                             uint32_t port) {
  EndpointRecord probe;
  probe.family = family;
  probe.proto = proto;
  std::memcpy(probe.s_addr, address, 16);
  std::memcpy(&probe.s_port, &port, sizeof(probe.s_port));
  std::shared_lock<std::shared_mutex> lock(g_lock);
  auto it = g_sources.find(KeyOf(probe));
  if (it == g_sources.end()) return nullptr;
  Reference(it->second);
  return it->second;
}

void ResourceAssignmentClassify(const IncomingValues* in, const Metadata* meta, void*,
                                const void*, const Filter*, uint64_t, ClassifyOut* out) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("EndPoint", "ResourceAssignmentClassify", &status);
  out->actionType = FWP_ACTION_CONTINUE;
  if (!HasPidAndHandle(meta)) return;
  EndpointRecord input;
  FillInput(meta, &input);
  if (in->layer == Layer::kResourceAssignmentV4) {
    input.family = kFamilyV4;
  } else if (in->layer == Layer::kResourceAssignmentV6) {
    input.family = kFamilyV6;
  } else {
    return;
  }
  const Value& proto = in->values[kIpProtocol];
  const Value& port = in->values[kIpLocalPort];
  if (proto.type != FWP_UINT8 || port.type != FWP_UINT16) return;
  input.proto = static_cast<uint16_t>(proto.number);
  Copy(input.s_addr, in->values[kIpLocalAddress], input.family);
  input.s_port = htons(static_cast<uint16_t>(port.number));
  input.flags = kPid;
  status = InsertSource(input);
}

void AuthConnectClassifyClassify(const IncomingValues* in, const Metadata* meta, void*,
                                 const void*, const Filter*, uint64_t, ClassifyOut* out) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("EndPoint", "AuthConnectClassifyClassify", &status);
  out->actionType = FWP_ACTION_CONTINUE;
  if (!HasPidAndHandle(meta)) return;
  EndpointRecord input;
  FillInput(meta, &input);
  ValueType addressType;
  if (in->layer == Layer::kAuthConnectV4) {
    input.family = kFamilyV4;
    addressType = FWP_UINT32;
  } else if (in->layer == Layer::kAuthConnectV6) {
    input.family = kFamilyV6;
    addressType = FWP_BYTE_ARRAY16_TYPE;
  } else {
    return;
  }
  const Value* v = in->values;
  if (v[kIpProtocol].type != FWP_UINT8 || v[kIpLocalAddress].type != addressType ||
      v[kIpRemoteAddress].type != addressType || v[kIpLocalPort].type != FWP_UINT16 ||
      v[kIpRemotePort].type != FWP_UINT16) {
    return;
  }
  input.proto = static_cast<uint16_t>(v[kIpProtocol].number);
  Copy(input.s_addr, v[kIpLocalAddress], input.family);
  input.s_port = htons(static_cast<uint16_t>(v[kIpLocalPort].number));
  Copy(input.d_addr, v[kIpRemoteAddress], input.family);
  input.d_port = htons(static_cast<uint16_t>(v[kIpRemotePort].number));
  input.flags = kRemote | kPid;
  status = InsertSource(input);
}

void ResourceReleaseClassify(const IncomingValues*, const Metadata* meta, void*, const void*,
                             const Filter*, uint64_t, ClassifyOut* out) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("EndPoint", "ResourceReleaseClassify", &status);
  out->actionType = FWP_ACTION_CONTINUE;
  if ((meta->currentMetadataValues & FWPS_METADATA_FIELD_TRANSPORT_ENDPOINT_HANDLE) == 0) return;
  std::unique_lock<std::shared_mutex> lock(g_lock);
  auto it = g_handles.find(meta->transportEndpointHandle);
  if (it == g_handles.end()) return;
  EndpointRecord* record = it->second;
  Delete(record);
  Trace("handles", *record, "Delete");
  g_handles.erase(it);
  Release(record);
}

size_t SourcesSize() {
  std::shared_lock<std::shared_mutex> lock(g_lock);
  return g_sources.size();
}

size_t HandlesSize() {
  std::shared_lock<std::shared_mutex> lock(g_lock);
  return g_handles.size();
}

}  // namespace EndPoint
