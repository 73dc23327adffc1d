// The driver's fixed table of 27 filter-engine callouts and the 17
// classify slots their wrappers read: each row, when enabled, registers a
// run-time callout, adds its management callout and one filter that sends
// the row's traffic to it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/FilterEngine.h"
#include "platform/NtStatus.h"

struct CalloutTableEntry {
  bool enabled;
  wfp::ClassifyFn classify;  // the GenericClassify of the row's slot
  const char16_t* calloutName;
  wfp::Layer layer;
  const char16_t* filterName;
  uint32_t actionType;
  uint32_t (*conditions)(wfp::FilterCondition* out);  // room for 16
  // Filled at start.
  wfp::CalloutRecord runtime;
  wfp::ManagementCallout management;
  wfp::FilterRecord filter;
  uint32_t m_fwpsId;
  uint32_t m_fwpmId;
  uint64_t m_filterId;
  wfp::Handle engine;
  void* device;
};

namespace Callout {

constexpr int kRows = 27;
constexpr int kSlots = 17;  // numbered 1 to 17

extern CalloutTableEntry s_callouts[kRows];
// Classify slots 1 to 17 (index 0 unused); null answers through
// DefaultClassify.
extern std::atomic<wfp::ClassifyFn> s_slots[kSlots + 1];

// Clears what a start filled in, as a freshly loaded image has the table.
void Load();
NTSTATUS AddToEngine(CalloutTableEntry* row, void* deviceObject);
NTSTATUS Add(CalloutTableEntry* row);
NTSTATUS CalloutRegister(CalloutTableEntry* row);
NTSTATUS Remove(CalloutTableEntry* row);

void DefaultClassify(const wfp::IncomingValues* inFixedValues, const wfp::Metadata* inMetaValues,
                     void* layerData, const void* classifyContext, const wfp::Filter* filter,
                     uint64_t flowContext, wfp::ClassifyOut* classifyOut);

}  // namespace Callout
