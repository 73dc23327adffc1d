#include "vundoFlt/Net.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/TempDir.h"
#include "support/TraceLines.h"
#include "vundoFlt/Callout.h"
#include "vundoFlt/DriverTrace.h"

namespace {

using namespace wfp;

constexpr int kEnabledRows = 21;

// The network component alone, on a fresh table, with a trace session.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverTrace::SetSession(trace_.path(), DriverTrace::kLevelVerbose);
    VundoTraceInit();
    Callout::Load();
    SetHookAttacher([this](Layer layer, bool attach) {
      attached_[static_cast<int>(layer)] += attach ? 1 : -1;
      return true;
    });
  }
  void TearDown() override {
    Net::Stop();
    ClearFailures();
    SetHookAttacher(nullptr);
    VundoTraceUninit();
  }

  static bool Empty(const Counts& c) {
    return c.sessions == 0 && c.transactions == 0 && c.subLayers == 0 &&
           c.managementCallouts == 0 && c.filters == 0 && c.runtimeCallouts == 0 &&
           c.injectionHandles == 0 && c.redirectHandles == 0;
  }
  int Attached() const {
    int count = 0;
    for (int a : attached_) count += a;
    return count;
  }

  TempDir temp_;
  TraceLines trace_{temp_.Sub("trace.jsonl")};
  int attached_[static_cast<int>(Layer::kCount)] = {};
};

TEST_F(NetTest, StartsOnceAndStopsEverything) {
  ASSERT_EQ(Net::Start(nullptr), STATUS_SUCCESS);
  const Counts started = GetCounts();
  EXPECT_EQ(started.sessions, 1);
  EXPECT_EQ(started.transactions, 0);
  EXPECT_EQ(started.subLayers, 1);
  EXPECT_EQ(started.managementCallouts, kEnabledRows);
  EXPECT_EQ(started.filters, kEnabledRows);
  EXPECT_EQ(started.runtimeCallouts, kEnabledRows);
  EXPECT_EQ(started.injectionHandles, 1);
  EXPECT_EQ(started.redirectHandles, 1);
  // The hook of every layer with an enabled row: 12 layers.
  EXPECT_EQ(Attached(), 12);

  ASSERT_EQ(Net::Start(nullptr), STATUS_SUCCESS);
  const Counts again = GetCounts();
  EXPECT_EQ(again.filters, started.filters);
  EXPECT_EQ(again.sessions, 1);

  // Rows 8 to 13 are never registered.
  for (int row = 8; row <= 13; ++row) {
    EXPECT_EQ(Callout::s_callouts[row].m_fwpsId, 0u);
    EXPECT_EQ(Callout::Remove(&Callout::s_callouts[row]), STATUS_INVALID_HANDLE);
  }

  Net::Stop();
  EXPECT_TRUE(Empty(GetCounts()));
  EXPECT_EQ(Attached(), 0);
  EXPECT_EQ(Net::s_engineHandle, 0u);

  // The stop's order.
  std::vector<std::string> order;
  bool stopping = false;
  for (const Json::Value& e : trace_.Read()) {
    const std::string event = e["event"].asString();
    const std::string function = e["fields"]["Function"].asString();
    if (event == "TraceLoggingFunction" && function == "Stop" &&
        e["fields"]["Module"].asString() == "Net" && e["opcode"].asInt() == 1) {
      stopping = true;
    }
    if (!stopping || event == "TraceLoggingFunction") continue;
    if (order.empty() || order.back() != event + "/" + function) order.push_back(event + "/" + function);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Callout/Remove", "MacInject/FreeNetBufferListPool",
                                             "Net/DeleteSubLayer", "Net/RedirectHandleDestroy",
                                             "Net/InjectionHandleDestroy", "Net/EngineClose",
                                             "Net/Stop"}));
}

TEST_F(NetTest, AFailureAtAnyStepLeavesNothingBehind) {
  struct Case {
    std::string call;
    int nth;
  };
  std::vector<Case> cases = {{"FwpmEngineOpen0", 1},       {"FwpsInjectionHandleCreate0", 1},
                             {"FwpsRedirectHandleCreate0", 1}, {"FwpmTransactionBegin0", 1},
                             {"ExUuidCreate", 1},          {"FwpmSubLayerAdd0", 1},
                             {"FwpmTransactionCommit0", 1}};
  // Each enabled row, failing at each of its three adds.
  for (int k = 1; k <= kEnabledRows; ++k) {
    for (const char* call : {"FwpsCalloutRegister2", "FwpmCalloutAdd0", "FwpmFilterAdd0"}) {
      cases.push_back({call, k});
    }
  }
  for (const Case& c : cases) {
    InjectFailure(c.call, c.nth, STATUS_NO_MEMORY);
    EXPECT_EQ(Net::Start(nullptr), STATUS_NO_MEMORY) << c.call << " #" << c.nth;
    EXPECT_TRUE(Empty(GetCounts())) << c.call << " #" << c.nth;
    EXPECT_EQ(Attached(), 0) << c.call << " #" << c.nth;
    EXPECT_EQ(Net::s_engineHandle, 0u);
    for (const CalloutTableEntry& row : Callout::s_callouts) {
      EXPECT_EQ(row.engine, 0u) << c.call << " #" << c.nth;
      EXPECT_EQ(row.m_fwpsId, 0u);
    }
    ClearFailures();
  }
  // A row failing in the transaction aborts it.
  EXPECT_FALSE(trace_.Find("Net", "TransactionAbort").empty());
  // And a later start begins from the start.
  EXPECT_EQ(Net::Start(nullptr), STATUS_SUCCESS);
}

TEST_F(NetTest, EveryStartDrawsNewKeys) {
  ASSERT_EQ(Net::Start(nullptr), STATUS_SUCCESS);
  std::set<std::string> keys = {Net::s_subLayerKey.Text()};
  for (const CalloutTableEntry& row : Callout::s_callouts) {
    if (row.enabled) keys.insert(row.runtime.calloutKey.Text());
  }
  EXPECT_EQ(keys.size(), kEnabledRows + 1u);
  Net::Stop();
  Callout::Load();
  ASSERT_EQ(Net::Start(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(keys.count(Net::s_subLayerKey.Text()), 0u);
  for (const CalloutTableEntry& row : Callout::s_callouts) {
    if (row.enabled) {
      EXPECT_EQ(keys.count(row.runtime.calloutKey.Text()), 0u);
    }
  }
}

TEST_F(NetTest, EmptySlotsAnswerByDefault) {
  struct Case {
    uint32_t filterAction;
    uint32_t rights;
    uint32_t expected;
  };
  const Case cases[] = {
      {FWP_ACTION_CALLOUT_TERMINATING, FWPS_RIGHT_ACTION_WRITE, FWP_ACTION_PERMIT},
      {FWP_ACTION_CALLOUT_INSPECTION, FWPS_RIGHT_ACTION_WRITE, FWP_ACTION_CONTINUE},
      {FWP_ACTION_CALLOUT_TERMINATING, 0, FWP_ACTION_NONE},
      {FWP_ACTION_CALLOUT_INSPECTION, 0, FWP_ACTION_NONE},
      {FWP_ACTION_CALLOUT_UNKNOWN, FWPS_RIGHT_ACTION_WRITE, FWP_ACTION_NONE},
  };
  for (const Case& c : cases) {
    const IncomingValues values{Layer::kOutboundTransportV4, {}};
    const Metadata meta;
    Filter filter;
    filter.actionType = c.filterAction;
    ClassifyOut out;
    out.rights = c.rights;
    // Row 8's slot is never bound.
    Callout::s_callouts[8].classify(&values, &meta, nullptr, nullptr, &filter, 0, &out);
    EXPECT_EQ(out.actionType, c.expected);
  }
}

TEST_F(NetTest, VerboseClassifyEventNamesRowsOrUnknown) {
  ASSERT_EQ(Net::Start(nullptr), STATUS_SUCCESS);
  const CalloutTableEntry& row = Callout::s_callouts[26];
  const IncomingValues values{Layer::kInboundMacFrameEthernet, {}};
  Metadata meta;
  meta.currentMetadataValues = FWPS_METADATA_FIELD_PROCESS_ID;
  meta.processId = 0x100000007ull;
  ClassifyOut out;
  Filter known{row.m_filterId, row.actionType, row.m_fwpsId};
  row.classify(&values, &meta, nullptr, nullptr, &known, 0, &out);
  Filter unknown{999999, row.actionType, 999999};
  row.classify(&values, &meta, nullptr, nullptr, &unknown, 0, &out);
  const std::vector<Json::Value> events = trace_.Find("Callouts", "GenericClassify");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["fields"]["filterName"].asString(), "InboundMacFrameEthernetFilter");
  EXPECT_EQ(events[0]["fields"]["calloutName"].asString(), "InboundMacFrameEthernetCallout");
  EXPECT_EQ(events[0]["fields"]["processId"].asUInt(), 7u);
  EXPECT_EQ(events[0]["fields"]["classifyOutActionType"].asString(), "0x00001002");
  EXPECT_EQ(events[1]["fields"]["filterName"].asString(), "Unknown");
  EXPECT_EQ(events[1]["fields"]["calloutName"].asString(), "Unknown");
}

}  // namespace
