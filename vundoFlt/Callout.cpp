#include "vundoFlt/Callout.h"

#include <string>

#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/Net.h"

namespace Callout {

namespace {

using namespace wfp;

uint32_t Condition(FilterCondition* out, Field field, ValueType type, uint64_t value) {
  out->fieldKey = field;
  out->matchType = FWP_MATCH_EQUAL;
  out->conditionValue = Value{type, value, {}};
  return 1;
}

// The condition builders.
uint32_t Udp(FilterCondition* out) { return Condition(out, kIpProtocol, FWP_UINT8, 17); }
uint32_t Tcp(FilterCondition* out) { return Condition(out, kIpProtocol, FWP_UINT8, 6); }
uint32_t EtherTypeIPv4(FilterCondition* out) {
  return Condition(out, kEtherType, FWP_UINT16, 0x0800);
}
uint32_t EtherTypeIPv6(FilterCondition* out) {
  return Condition(out, kEtherType, FWP_UINT16, 0x86DD);
}
uint32_t EtherTypeTag(FilterCondition* out) {
  return Condition(out, kEtherType, FWP_UINT16, 0x8244);
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

std::string FilterName(uint64_t filterId) {
  for (const CalloutTableEntry& row : s_callouts) {
    if (row.m_filterId != 0 && row.m_filterId == filterId) return Narrow(row.filterName);
  }
  return "Unknown";
}

std::string CalloutName(uint32_t calloutId) {
  for (const CalloutTableEntry& row : s_callouts) {
    if (row.m_fwpsId != 0 && row.m_fwpsId == calloutId) return Narrow(row.calloutName);
  }
  return "Unknown";
}

// The classify wrapper of slot `kSlot`.
template <int kSlot>
void GenericClassify(const IncomingValues* inFixedValues, const Metadata* inMetaValues,
                     void* layerData, const void* classifyContext, const Filter* filter,
                     uint64_t flowContext, ClassifyOut* classifyOut) {
  const ClassifyFn handler = s_slots[kSlot];
  (handler ? handler : DefaultClassify)(inFixedValues, inMetaValues, layerData, classifyContext,
                                        filter, flowContext, classifyOut);
  if (!DriverTrace::Provider().IsEnabled(DriverTrace::kLevelVerbose)) return;
  const bool hasHandle =
      (inMetaValues->currentMetadataValues & FWPS_METADATA_FIELD_TRANSPORT_ENDPOINT_HANDLE) != 0;
  const bool hasParent =
      (inMetaValues->currentMetadataValues & FWPS_METADATA_FIELD_PARENT_ENDPOINT_HANDLE) != 0;
  const bool hasPid =
      (inMetaValues->currentMetadataValues & FWPS_METADATA_FIELD_PROCESS_ID) != 0;
  DriverTrace::Event(
      "Callouts", "GenericClassify",
      {TraceProvider::Hex64("endpointHandle", hasHandle ? inMetaValues->transportEndpointHandle : 0),
       TraceProvider::Hex64("parentEndpointHandle",
                            hasParent ? inMetaValues->parentEndpointHandle : 0),
       TraceProvider::Unsigned("processId",
                               hasPid ? static_cast<uint32_t>(inMetaValues->processId) : 0),
       TraceProvider::Hex32("actionType", filter->actionType),
       TraceProvider::Unsigned("filterId", filter->filterId),
       TraceProvider::Text("filterName", FilterName(filter->filterId)),
       TraceProvider::Unsigned("calloutId", filter->calloutId),
       TraceProvider::Text("calloutName", CalloutName(filter->calloutId)),
       TraceProvider::Hex32("classifyOutActionType", classifyOut->actionType)},
      DriverTrace::kLevelVerbose);
}

NTSTATUS PlaceHolderNotify(uint32_t notifyType, const Guid* filterKey, const Filter* filter) {
  DriverTrace::Event("Callout", "PlaceHolderNotify",
                     {TraceProvider::Unsigned("notifyType", notifyType),
                      TraceProvider::Text("*filterKey", filterKey ? filterKey->Text() : ""),
                      TraceProvider::Hex64("filter", DriverTrace::Ptr(filter))});
  return STATUS_SUCCESS;
}

void PlaceHolderFlowDelete(uint16_t layerId, uint32_t calloutId, uint64_t flowContext) {
  DriverTrace::Event("Callout", "PlaceHolderFlowDelete",
                     {TraceProvider::Unsigned("layerId", layerId),
                      TraceProvider::Unsigned("calloutId", calloutId),
                      TraceProvider::Hex64("flowContext", flowContext)});
}

constexpr uint32_t kInspect = FWP_ACTION_CALLOUT_INSPECTION;
constexpr uint32_t kTerminate = FWP_ACTION_CALLOUT_TERMINATING;

}  // namespace

std::atomic<ClassifyFn> s_slots[kSlots + 1];

#define ROW(enabled, slot, callout, layer, filter, action, conditions)                         \
  {                                                                                            \
    enabled, GenericClassify<slot>, callout, Layer::layer, filter, action, conditions, {}, {}, \
        {}, 0, 0, 0, 0, nullptr                                                                \
  }

CalloutTableEntry s_callouts[kRows] = {
    ROW(true, 1, u"UdpResourceAssignmentV4Callout", kResourceAssignmentV4,
        u"UdpResourceAssignmentV4Filter", kInspect, Udp),
    ROW(true, 1, u"TcpResourceAssignmentV4Callout", kResourceAssignmentV4,
        u"TcpResourceAssignmentV4Filter", kInspect, Tcp),
    ROW(true, 2, u"UdpResourceAssignmentV6Callout", kResourceAssignmentV6,
        u"UdpResourceAssignmentV6Filter", kInspect, Udp),
    ROW(true, 2, u"TcpResourceAssignmentV6Callout", kResourceAssignmentV6,
        u"TcpResourceAssignmentV6Filter", kInspect, Tcp),
    ROW(true, 3, u"TcpAuthConnectV4Callout", kAuthConnectV4, u"TcpAuthConnectV4Filter", kInspect,
        Tcp),
    ROW(true, 4, u"TcpAuthConnectV6Callout", kAuthConnectV6, u"TcpAuthConnectV6Filter", kInspect,
        Tcp),
    ROW(true, 3, u"UdpAuthConnectV4Callout", kAuthConnectV4, u"UdpAuthConnectV4Filter", kInspect,
        Udp),
    ROW(true, 4, u"UdpAuthConnectV6Callout", kAuthConnectV6, u"UdpAuthConnectV6Filter", kInspect,
        Udp),
    // Rows 8 to 13 are disabled: never added, never removed.
    ROW(false, 5, u"TcpOutboundTransportV4Callout", kOutboundTransportV4,
        u"TcpOutboundTransportV4Filter", kInspect, Tcp),
    ROW(false, 6, u"TcpOutboundTransportV6Callout", kOutboundTransportV6,
        u"TcpOutboundTransportV6Filter", kInspect, Tcp),
    ROW(false, 7, u"UdpFlowEstablishedV4Callout", kFlowEstablishedV4,
        u"UdpFlowEstablishedV4Filter", kInspect, Udp),
    ROW(false, 7, u"TcpFlowEstablishedV4Callout", kFlowEstablishedV4,
        u"TcpFlowEstablishedV4Filter", kInspect, Tcp),
    ROW(false, 8, u"UdpFlowEstablishedV6Callout", kFlowEstablishedV6,
        u"UdpFlowEstablishedV6Filter", kInspect, Udp),
    ROW(false, 8, u"TcpFlowEstablishedV6Callout", kFlowEstablishedV6,
        u"TcpFlowEstablishedV6Filter", kInspect, Tcp),
    ROW(true, 9, u"UdpResourceReleaseV4Callout", kResourceReleaseV4,
        u"UdpResourceReleaseV4Filter", kInspect, Udp),
    ROW(true, 9, u"TcpResourceReleaseV4Callout", kResourceReleaseV4,
        u"TcpResourceReleaseV4Filter", kInspect, Tcp),
    ROW(true, 10, u"UdpResourceReleaseV6Callout", kResourceReleaseV6,
        u"UdpResourceReleaseV6Filter", kInspect, Udp),
    ROW(true, 10, u"TcpResourceReleaseV6Callout", kResourceReleaseV6,
        u"TcpResourceReleaseV6Filter", kInspect, Tcp),
    ROW(true, 11, u"TcpEndpointClosureV4Callout", kEndpointClosureV4,
        u"TcpEndpointClosureV4Filter", kInspect, Tcp),
    ROW(true, 12, u"TcpEndpointClosureV6Callout", kEndpointClosureV6,
        u"TcpEndpointClosureV6Filter", kInspect, Tcp),
    ROW(true, 11, u"UdpEndpointClosureV4Callout", kEndpointClosureV4,
        u"UdpEndpointClosureV4Filter", kInspect, Udp),
    ROW(true, 12, u"UdpEndpointClosureV6Callout", kEndpointClosureV6,
        u"UdpEndpointClosureV6Filter", kInspect, Udp),
    ROW(true, 13, u"TcpConnectRedirectV4Callout", kConnectRedirectV4,
        u"TcpConnectRedirectV4Filter", kTerminate, Tcp),
    ROW(true, 14, u"TcpConnectRedirectV6Callout", kConnectRedirectV6,
        u"TcpConnectRedirectV6Filter", kTerminate, Tcp),
    ROW(true, 15, u"OutboundMacFrameEthernetCalloutV4", kOutboundMacFrameEthernet,
        u"OutboundMacFrameEthernetFilterV4", kTerminate, EtherTypeIPv4),
    ROW(true, 16, u"OutboundMacFrameEthernetCalloutV6", kOutboundMacFrameEthernet,
        u"OutboundMacFrameEthernetFilterV6", kTerminate, EtherTypeIPv6),
    ROW(true, 17, u"InboundMacFrameEthernetCallout", kInboundMacFrameEthernet,
        u"InboundMacFrameEthernetFilter", kTerminate, EtherTypeTag),
};

#undef ROW

void DefaultClassify(const IncomingValues*, const Metadata*, void*, const void*,
                     const Filter* filter, uint64_t, ClassifyOut* classifyOut) {
  if ((classifyOut->rights & FWPS_RIGHT_ACTION_WRITE) == 0) return;
  if (filter->actionType == FWP_ACTION_CALLOUT_TERMINATING) {
    classifyOut->actionType = FWP_ACTION_PERMIT;
  } else if (filter->actionType == FWP_ACTION_CALLOUT_INSPECTION) {
    classifyOut->actionType = FWP_ACTION_CONTINUE;
  }
}

NTSTATUS CalloutRegister(CalloutTableEntry* row) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("Callout", "CalloutRegister", &status);
  {
    FunctionScope keyScope("Callout", "CreateGUID", &status);
    if (row->runtime.calloutKey.IsZero()) status = UuidCreate(&row->runtime.calloutKey);
  }
  if (!NT_SUCCESS(status)) return status;
  if (!row->runtime.classifyFn) row->runtime.classifyFn = row->classify;
  if (!row->runtime.notifyFn) row->runtime.notifyFn = PlaceHolderNotify;
  if (!row->runtime.flowDeleteFn) row->runtime.flowDeleteFn = PlaceHolderFlowDelete;
  row->runtime.flags = 0;
  status = FwpsCalloutRegister2(row->device, row->runtime, &row->m_fwpsId);
  return status;
}

NTSTATUS Add(CalloutTableEntry* row) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("Callout", "Add", &status);
  status = CalloutRegister(row);
  if (!NT_SUCCESS(status)) return status;
  {
    FunctionScope addScope("Callout", "CalloutAdd", &status);
    ManagementCallout& callout = row->management;
    callout.calloutKey = row->runtime.calloutKey;
    if (callout.name.empty()) callout.name = row->calloutName;
    if (callout.description.empty()) callout.description = row->calloutName;
    callout.flags = 0;
    callout.applicableLayer = row->layer;
    status = FwpmCalloutAdd0(row->engine, callout, &row->m_fwpmId);
    if (!NT_SUCCESS(status)) {
      FwpsCalloutUnregisterById0(row->m_fwpsId);
      row->m_fwpsId = 0;
      return status;
    }
  }
  FunctionScope filterScope("Callout", "FilterAdd", &status);
  FilterCondition conditions[16];
  const uint32_t count = row->conditions ? row->conditions(conditions) : 0;
  FilterRecord& filter = row->filter;
  filter.filterKey = Guid{};
  if (filter.name.empty()) filter.name = row->filterName;
  if (filter.description.empty()) filter.description = row->filterName;
  filter.flags = 0;
  filter.layer = row->layer;
  filter.weight = 0xFFFFFFFFFFFFFFFFull;
  filter.numFilterConditions = count;
  filter.filterConditions = conditions;
  filter.actionType = row->actionType;
  filter.calloutKey = row->runtime.calloutKey;
  filter.rawContext = 0;
  status = FwpmFilterAdd0(row->engine, filter, &row->m_filterId);
  filter.filterConditions = nullptr;
  if (!NT_SUCCESS(status)) {
    FwpmCalloutDeleteById0(row->engine, row->m_fwpmId);
    FwpsCalloutUnregisterById0(row->m_fwpsId);
    row->m_fwpmId = 0;
    row->m_fwpsId = 0;
  }
  return status;
}

void Load() {
  for (CalloutTableEntry& row : s_callouts) {
    row.runtime = {};
    row.management = {};
    row.filter = {};
    row.m_fwpsId = 0;
    row.m_fwpmId = 0;
    row.m_filterId = 0;
    row.engine = 0;
    row.device = nullptr;
  }
  for (auto& slot : s_slots) slot = nullptr;
}

NTSTATUS AddToEngine(CalloutTableEntry* row, void* deviceObject) {
  if (!row->enabled) return STATUS_SUCCESS;
  row->engine = Net::s_engineHandle;
  row->device = deviceObject;
  row->filter.subLayerKey = Net::s_subLayerKey;
  const NTSTATUS status = Add(row);
  if (!NT_SUCCESS(status)) {
    row->engine = 0;
    row->device = nullptr;
  }
  DriverTrace::Event("Callout", "Add",
                     {TraceProvider::Status("status", status),
                      TraceProvider::Unsigned("m_filterId", row->m_filterId),
                      TraceProvider::Unsigned("m_fwpmId", row->m_fwpmId),
                      TraceProvider::Unsigned("m_fwpsId", row->m_fwpsId)});
  return status;
}

NTSTATUS Remove(CalloutTableEntry* row) {
  if (row->engine == 0) return STATUS_INVALID_HANDLE;
  if (!row->enabled) return STATUS_SUCCESS;
  DriverTrace::Event("Callout", "Remove",
                     {TraceProvider::Unsigned("m_filterId", row->m_filterId),
                      TraceProvider::Unsigned("m_fwpmId", row->m_fwpmId),
                      TraceProvider::Unsigned("m_fwpsId", row->m_fwpsId)});
  if (row->m_filterId != 0) FwpmFilterDeleteById0(row->engine, row->m_filterId);
  row->m_filterId = 0;
  if (row->m_fwpmId != 0) FwpmCalloutDeleteById0(row->engine, row->m_fwpmId);
  row->m_fwpmId = 0;
  if (row->m_fwpsId != 0) FwpsCalloutUnregisterById0(row->m_fwpsId);
  row->m_fwpsId = 0;
  row->engine = 0;
  row->device = nullptr;
  return STATUS_SUCCESS;
}

}  // namespace Callout
