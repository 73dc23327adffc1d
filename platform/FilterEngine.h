// The stand-in for the Windows Filtering Platform as a driver sees it:
// engine sessions (a dynamic one loses everything it added when it
// closes), transactions, sublayers, management callouts and filters, the
// run-time callouts registered by key, and the injection and redirect
// handles. Classify(layer, ...) runs the callouts of the live filters at
// that layer, as the platform does for each event there.
//
// A layer's kernel hook is attached while a live filter sits at it (the
// attacher set by the owner decides what that means); a filter becomes
// live when it is added outside a transaction or its transaction commits.
//
// Tests make any call fail with InjectFailure and read what is left with
// the counts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/NetBufferList.h"
#include "platform/NtStatus.h"

namespace wfp {

enum class Layer : uint16_t {
  kResourceAssignmentV4,
  kResourceAssignmentV6,
  kAuthConnectV4,
  kAuthConnectV6,
  kOutboundTransportV4,
  kOutboundTransportV6,
  kFlowEstablishedV4,
  kFlowEstablishedV6,
  kResourceReleaseV4,
  kResourceReleaseV6,
  kEndpointClosureV4,
  kEndpointClosureV6,
  kConnectRedirectV4,
  kConnectRedirectV6,
  kOutboundMacFrameEthernet,
  kInboundMacFrameEthernet,
  kCount,
};

struct Guid {
  uint8_t bytes[16] = {};
  bool IsZero() const;
  bool operator==(const Guid& other) const;
  std::string Text() const;  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
};
// ExUuidCreate: a random (version 4) GUID.
NTSTATUS UuidCreate(Guid* guid);

constexpr uint32_t FWP_ACTION_BLOCK = 0x00001001;
constexpr uint32_t FWP_ACTION_PERMIT = 0x00001002;
constexpr uint32_t FWP_ACTION_CALLOUT_TERMINATING = 0x00005003;
constexpr uint32_t FWP_ACTION_CALLOUT_INSPECTION = 0x00006004;
constexpr uint32_t FWP_ACTION_CALLOUT_UNKNOWN = 0x00004005;
constexpr uint32_t FWP_ACTION_CONTINUE = 0x00002006;
constexpr uint32_t FWP_ACTION_NONE = 0x00000007;
constexpr uint32_t FWPS_RIGHT_ACTION_WRITE = 0x00000001;

// The fields of the incoming values the driver reads.
enum Field : uint8_t {
  kIpProtocol,
  kIpLocalAddress,
  kIpRemoteAddress,
  kIpLocalPort,
  kIpRemotePort,
  kEtherType,
  kInterfaceIndex,  // the MAC-frame layers' interface index and NDIS port
  kNdisPort,
  kFieldCount,
};

enum ValueType : uint8_t {
  FWP_EMPTY,
  FWP_UINT8,
  FWP_UINT16,
  FWP_UINT32,
  FWP_UINT64,
  FWP_BYTE_ARRAY16_TYPE,
};

struct Value {
  ValueType type = FWP_EMPTY;
  uint64_t number = 0;       // the unsigned types, host order
  uint8_t bytes16[16] = {};  // FWP_BYTE_ARRAY16_TYPE
};

struct IncomingValues {
  Layer layer;
  Value values[kFieldCount];
};

constexpr uint32_t FWPS_METADATA_FIELD_PROCESS_ID = 0x00000001;
constexpr uint32_t FWPS_METADATA_FIELD_TRANSPORT_ENDPOINT_HANDLE = 0x00000002;
constexpr uint32_t FWPS_METADATA_FIELD_PARENT_ENDPOINT_HANDLE = 0x00000004;
constexpr uint32_t FWPS_METADATA_FIELD_REDIRECT_RECORD_HANDLE = 0x00000008;

using Handle = uint64_t;  // 0 is no handle

struct Metadata {
  uint32_t currentMetadataValues = 0;
  uint64_t processId = 0;
  uint64_t transportEndpointHandle = 0;
  uint64_t parentEndpointHandle = 0;
  // The redirect handle of the driver that redirected the connection.
  Handle redirectRecords = 0;
  // The layer-2 metadata of the MAC-frame layers.
  uint32_t currentL2MetadataValues = 0;
  uint32_t ethernetMacHeaderSize = 0;
};
constexpr uint32_t FWPS_L2_METADATA_FIELD_ETHERNET_MAC_HEADER_SIZE = 0x00000002;

// The connect request that the connect-redirect layers hand over as layer
// data: where the connect goes, and who redirected it to whom.
struct ConnectRequest {
  uint16_t family = 0;            // 2 or 23
  uint8_t remoteAddress[16] = {};  // network order; IPv4 in the first 4 bytes
  uint16_t remotePort = 0;         // network order
  Handle localRedirectHandle = 0;
  uint32_t localRedirectTargetPID = 0;
};

struct Filter {
  uint64_t filterId = 0;
  uint32_t actionType = 0;
  uint32_t calloutId = 0;  // the run-time id of the action's callout
};

struct ClassifyOut {
  uint32_t actionType = FWP_ACTION_NONE;
  uint32_t rights = FWPS_RIGHT_ACTION_WRITE;
  uint32_t flags = 0;
};
// The callout took the frames over (with a block): they are dropped
// without notice.
constexpr uint32_t FWPS_CLASSIFY_OUT_FLAG_ABSORB = 0x00000001;

using ClassifyFn = void (*)(const IncomingValues* inFixedValues, const Metadata* inMetaValues,
                            void* layerData, const void* classifyContext, const Filter* filter,
                            uint64_t flowContext, ClassifyOut* classifyOut);
using NotifyFn = NTSTATUS (*)(uint32_t notifyType, const Guid* filterKey, const Filter* filter);
using FlowDeleteFn = void (*)(uint16_t layerId, uint32_t calloutId, uint64_t flowContext);

struct CalloutRecord {  // FWPS_CALLOUT
  Guid calloutKey;
  uint32_t flags = 0;
  ClassifyFn classifyFn = nullptr;
  NotifyFn notifyFn = nullptr;
  FlowDeleteFn flowDeleteFn = nullptr;
};

struct ManagementCallout {  // FWPM_CALLOUT
  Guid calloutKey;
  std::u16string name;
  std::u16string description;
  uint32_t flags = 0;
  Layer applicableLayer = Layer::kCount;
};

struct FilterCondition {
  uint8_t fieldKey;  // Field
  uint32_t matchType;
  Value conditionValue;
};
constexpr uint32_t FWP_MATCH_EQUAL = 0;

struct FilterRecord {  // FWPM_FILTER
  Guid filterKey;
  std::u16string name;
  std::u16string description;
  uint32_t flags = 0;
  Layer layer = Layer::kCount;
  Guid subLayerKey;
  uint64_t weight = 0;
  uint32_t numFilterConditions = 0;
  const FilterCondition* filterConditions = nullptr;
  uint32_t actionType = 0;
  Guid calloutKey;
  uint64_t rawContext = 0;
};

struct SubLayer {  // FWPM_SUBLAYER
  Guid subLayerKey;
  std::u16string name;
  std::u16string description;
  uint32_t flags = 0;
  uint16_t weight = 0;
};

constexpr uint32_t FWPM_SESSION_FLAG_DYNAMIC = 0x00000001;
constexpr uint32_t FWPS_INJECTION_TYPE_L2 = 0x00000010;

// Session and objects (Fwpm*), each failing as injected.
NTSTATUS FwpmEngineOpen0(uint32_t sessionFlags, Handle* engine);
NTSTATUS FwpmEngineClose0(Handle engine);
NTSTATUS FwpmTransactionBegin0(Handle engine, uint32_t flags);
NTSTATUS FwpmTransactionCommit0(Handle engine);
NTSTATUS FwpmTransactionAbort0(Handle engine);
NTSTATUS FwpmSubLayerAdd0(Handle engine, const SubLayer& subLayer);
NTSTATUS FwpmSubLayerDeleteByKey0(Handle engine, const Guid& key);
NTSTATUS FwpmCalloutAdd0(Handle engine, const ManagementCallout& callout, uint32_t* id);
NTSTATUS FwpmCalloutDeleteById0(Handle engine, uint32_t id);
NTSTATUS FwpmFilterAdd0(Handle engine, const FilterRecord& filter, uint64_t* id);
NTSTATUS FwpmFilterDeleteById0(Handle engine, uint64_t id);
// Run-time side (Fwps*).
NTSTATUS FwpsCalloutRegister2(void* deviceObject, const CalloutRecord& callout, uint32_t* id);
NTSTATUS FwpsCalloutUnregisterById0(uint32_t id);
NTSTATUS FwpsInjectionHandleCreate0(uint16_t addressFamily, uint32_t flags, Handle* handle);
NTSTATUS FwpsInjectionHandleDestroy0(Handle handle);
NTSTATUS FwpsRedirectHandleCreate0(const Guid& providerGuid, uint32_t flags, Handle* handle);
void FwpsRedirectHandleDestroy0(Handle handle);

enum RedirectState {
  FWPS_CONNECTION_NOT_REDIRECTED = 0,
  FWPS_CONNECTION_REDIRECTED_BY_SELF = 1,
  FWPS_CONNECTION_REDIRECTED_BY_OTHER = 2,
  FWPS_CONNECTION_PREVIOUSLY_REDIRECTED_BY_SELF = 3,
};
RedirectState FwpsQueryConnectionRedirectState0(Handle redirectRecords, Handle redirectHandle);
// The classify context of a connect-redirect classify is its ConnectRequest;
// the writable copy is applied back to it (null: left unchanged).
NTSTATUS FwpsAcquireClassifyHandle0(const void* classifyContext, uint32_t flags,
                                    uint64_t* classifyHandle);
void FwpsReleaseClassifyHandle0(uint64_t classifyHandle);
NTSTATUS FwpsAcquireWritableLayerDataPointer0(uint64_t classifyHandle, uint64_t filterId,
                                              uint32_t flags, void** writableLayerData,
                                              ClassifyOut* classifyOut);
void FwpsApplyModifiedLayerData0(uint64_t classifyHandle, void* modifiedLayerData,
                                 uint32_t flags);

// Frame lists of the driver's own pool (the list's single NET_BUFFER over
// `mdl`), and clones that share the original's data.
NTSTATUS FwpsAllocateNetBufferAndNetBufferList0(Handle pool, uint16_t contextSize,
                                                uint16_t contextBackfill, ndis::Mdl* mdl,
                                                size_t dataOffset, size_t dataLength,
                                                ndis::NetBufferList** list);
void FwpsFreeNetBufferList0(ndis::NetBufferList* list);
NTSTATUS FwpsAllocateCloneNetBufferList0(const ndis::NetBufferList* original, Handle listPool,
                                         Handle bufferPool, uint32_t flags,
                                         ndis::NetBufferList** clone);
void FwpsFreeCloneNetBufferList0(ndis::NetBufferList* clone, uint32_t flags);

enum PacketInjectionState {
  FWPS_PACKET_NOT_INJECTED = 0,
  FWPS_PACKET_INJECTED_BY_SELF = 1,
  FWPS_PACKET_INJECTED_BY_OTHER = 2,
  FWPS_PACKET_PREVIOUSLY_INJECTED_BY_SELF = 3,
};
PacketInjectionState FwpsQueryPacketInjectionState0(Handle injectionHandle,
                                                    const ndis::NetBufferList* list,
                                                    Handle* injectionContext);

// Injection of frame lists at the MAC-frame layers. The list goes to the
// sink (the "wire" the tests watch), marked as injected by the handle,
// and then its completion runs; a failed injection runs no completion.
using InjectCompleteFn = void (*)(void* context, ndis::NetBufferList* list, bool dispatchLevel);
NTSTATUS FwpsInjectMacSendAsync0(Handle injectionHandle, Handle injectionContext, uint32_t flags,
                                 Layer layerId, uint32_t interfaceIndex, uint32_t ndisPort,
                                 ndis::NetBufferList* list, InjectCompleteFn completion,
                                 void* completionContext);
NTSTATUS FwpsInjectMacReceiveAsync0(Handle injectionHandle, Handle injectionContext,
                                    uint32_t flags, Layer layerId, uint32_t interfaceIndex,
                                    uint32_t ndisPort, ndis::NetBufferList* list,
                                    InjectCompleteFn completion, void* completionContext);
// Where injected lists go; none: they are dropped (the completion still
// runs).
using MacSink = std::function<void(Layer layer, uint32_t interfaceIndex, ndis::NetBufferList* list)>;
void SetMacInjectionSink(MacSink sink);

// Runs the callouts of the live filters at `values.layer` whose conditions
// match, in the order the filters were added; a terminating callout's
// permit or block ends the walk. Returns the final action. At the
// connect-redirect layers `request` is the connect, which callouts may
// rewrite.
uint32_t Classify(const IncomingValues& values, const Metadata& metadata,
                  ConnectRequest* request = nullptr);
// At the MAC-frame layers the layer data is the frame list.
uint32_t Classify(const IncomingValues& values, const Metadata& metadata,
                  ndis::NetBufferList* frames);

// What attaching and detaching a layer's kernel hook means; false when the
// hook cannot be attached (the commit then fails).
void SetHookAttacher(std::function<bool(Layer layer, bool attach)> attacher);

// For tests: the `nth` call (1 = the next) of the function named `call`
// ("FwpmFilterAdd0", ...) fails with `status`.
void InjectFailure(const std::string& call, int nth, NTSTATUS status = STATUS_UNSUCCESSFUL);
void ClearFailures();

struct Counts {
  int sessions = 0;
  int transactions = 0;
  int subLayers = 0;
  int managementCallouts = 0;
  int filters = 0;
  int runtimeCallouts = 0;
  int injectionHandles = 0;
  int redirectHandles = 0;
  int attachedHooks = 0;
};
Counts GetCounts();

}  // namespace wfp
