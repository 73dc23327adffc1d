#include "vundoFlt/EndPoint.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "support/TempDir.h"
#include "support/TraceLines.h"
#include "vundoFlt/Callout.h"
#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/Net.h"

namespace {

using namespace wfp;

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

// The network component started alone; events go through the engine's
// classify, as the kernel hooks send them.
class EndPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverTrace::SetSession(trace_.path(), DriverTrace::kLevelInformation);
    VundoTraceInit();
    Callout::Load();
    ASSERT_EQ(Net::Start(nullptr), STATUS_SUCCESS);
  }
  void TearDown() override {
    Net::Stop();
    VundoTraceUninit();
  }

  static Metadata Meta(uint64_t handle, uint32_t pid) {
    Metadata meta;
    meta.currentMetadataValues =
        FWPS_METADATA_FIELD_PROCESS_ID | FWPS_METADATA_FIELD_TRANSPORT_ENDPOINT_HANDLE;
    meta.processId = pid;
    meta.transportEndpointHandle = handle;
    return meta;
  }
  static Value U(ValueType type, uint64_t number) { return Value{type, number, {}}; }
  static uint32_t V4(const char* text) {
    in_addr address;
    inet_pton(AF_INET, text, &address);
    return ntohl(address.s_addr);
  }

  // A bind of `handle` at local address:port (IPv4).
  void Bind(uint64_t handle, uint8_t proto, const char* address, uint16_t port, uint32_t pid = 42) {
    IncomingValues values{Layer::kResourceAssignmentV4, {}};
    values.values[kIpProtocol] = U(FWP_UINT8, proto);
    values.values[kIpLocalAddress] = U(FWP_UINT32, V4(address));
    values.values[kIpLocalPort] = U(FWP_UINT16, port);
    Classify(values, Meta(handle, pid));
  }
  void Connect(uint64_t handle, const char* local, uint16_t localPort, const char* remote,
               uint16_t remotePort) {
    IncomingValues values{Layer::kAuthConnectV4, {}};
    values.values[kIpProtocol] = U(FWP_UINT8, kTcp);
    values.values[kIpLocalAddress] = U(FWP_UINT32, V4(local));
    values.values[kIpLocalPort] = U(FWP_UINT16, localPort);
    values.values[kIpRemoteAddress] = U(FWP_UINT32, V4(remote));
    values.values[kIpRemotePort] = U(FWP_UINT16, remotePort);
    Classify(values, Meta(handle, 42));
  }
  void ReleaseAt(Layer layer, uint64_t handle, uint8_t proto) {
    IncomingValues values{layer, {}};
    values.values[kIpProtocol] = U(FWP_UINT8, proto);
    Metadata meta;
    meta.currentMetadataValues = FWPS_METADATA_FIELD_TRANSPORT_ENDPOINT_HANDLE;
    meta.transportEndpointHandle = handle;
    Classify(values, meta);
  }
  // The handle of the record under an IPv4 source, 0 when none.
  static uint64_t Source(uint8_t proto, const char* address, uint16_t port,
                         uint8_t tail = 0) {
    uint8_t key[16] = {};
    const uint32_t network = htonl(V4(address));
    std::memcpy(key, &network, 4);
    std::memset(key + 4, tail, 12);
    const uint32_t portKey = htons(port);
    EndpointRecord* record = EndPoint::LookupSource(2, proto, key, portKey);
    if (!record) return 0;
    const uint64_t handle = record->handle;
    EndPoint::Release(record);
    return handle;
  }

  TempDir temp_;
  TraceLines trace_{temp_.Sub("trace.jsonl")};
};

TEST_F(EndPointTest, AddressReuseTheNewestWinsAndBothStayByHandle) {
  Bind(1, kUdp, "127.0.0.1", 5300);
  Bind(2, kUdp, "127.0.0.1", 5300);
  EXPECT_EQ(Source(kUdp, "127.0.0.1", 5300), 2u);
  EXPECT_EQ(EndPoint::HandlesSize(), 2u);
  EXPECT_EQ(EndPoint::SourcesSize(), 1u);
  // Releasing the older leaves the newer's entry alone.
  ReleaseAt(Layer::kResourceReleaseV4, 1, kUdp);
  EXPECT_EQ(Source(kUdp, "127.0.0.1", 5300), 2u);
  EXPECT_EQ(EndPoint::HandlesSize(), 1u);
}

TEST_F(EndPointTest, WildcardBindIsRekeyedAtConnect) {
  Bind(3, kTcp, "0.0.0.0", 40000);
  EXPECT_EQ(Source(kTcp, "0.0.0.0", 40000), 3u);
  Connect(3, "10.1.2.3", 40000, "203.0.113.10", 443);
  EXPECT_EQ(Source(kTcp, "0.0.0.0", 40000), 0u);
  EXPECT_EQ(Source(kTcp, "10.1.2.3", 40000), 3u);
  // An IPv4 lookup compares the first 4 bytes only.
  EXPECT_EQ(Source(kTcp, "10.1.2.3", 40000, 0xEE), 3u);
  const Json::Value insert = trace_.Find("EndPoint", "Trace").back()["fields"];
  EXPECT_EQ(insert["table"].asString(), "sources");
  EXPECT_EQ(insert["op"].asString(), "Insert");
  EXPECT_EQ(insert["s_addr"].asString(), "10.1.2.3");
  EXPECT_EQ(insert["s_port"].asUInt(), 40000u);
  EXPECT_EQ(insert["d_addr"].asString(), "203.0.113.10");
  EXPECT_EQ(insert["d_port"].asUInt(), 443u);
  EXPECT_EQ(insert["pid"].asUInt(), 42u);
  EXPECT_EQ(insert["proto"].asUInt(), 6u);
}

TEST_F(EndPointTest, RecordByHandleAloneAndBothReleaseClassifies) {
  {
    std::unique_lock<std::shared_mutex> lock(EndPoint::Lock());
    EndpointRecord* record = EndPoint::FindOrCreateByHandle(7, 2);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->proto, 0);
    EXPECT_EQ(record->flags.load(), 0x41u);
  }
  EXPECT_EQ(EndPoint::SourcesSize(), 0u);
  Bind(8, kTcp, "127.0.0.1", 8080);
  ReleaseAt(Layer::kResourceReleaseV4, 7, kTcp);
  EXPECT_EQ(EndPoint::SourcesSize(), 1u);
  // Release and closure both fire for one endpoint; the second finds nothing.
  ReleaseAt(Layer::kResourceReleaseV4, 8, kTcp);
  ReleaseAt(Layer::kEndpointClosureV4, 8, kTcp);
  EXPECT_EQ(EndPoint::SourcesSize(), 0u);
  EXPECT_EQ(EndPoint::HandlesSize(), 0u);
}

TEST_F(EndPointTest, StopWhileACallerHoldsAReference) {
  Bind(9, kTcp, "127.0.0.1", 9011);
  uint8_t key[16] = {127, 0, 0, 1};
  EndpointRecord* held = EndPoint::LookupSource(2, kTcp, key, htons(9011));
  ASSERT_NE(held, nullptr);
  EndPoint::Stop();
  EXPECT_EQ(EndPoint::HandlesSize(), 0u);
  EXPECT_EQ(held->references.load(), 1);
  EXPECT_EQ(held->handle, 9u);
  EndPoint::Release(held);
}

TEST_F(EndPointTest, MissingMetadataOrOtherTypesRecordNothing) {
  IncomingValues values{Layer::kResourceAssignmentV4, {}};
  values.values[kIpProtocol] = U(FWP_UINT8, kTcp);
  values.values[kIpLocalPort] = U(FWP_UINT16, 1);
  Metadata noPid = Meta(10, 1);
  noPid.currentMetadataValues = FWPS_METADATA_FIELD_TRANSPORT_ENDPOINT_HANDLE;
  Classify(values, noPid);
  values.values[kIpLocalPort] = U(FWP_UINT32, 1);
  Classify(values, Meta(11, 1));
  EXPECT_EQ(EndPoint::HandlesSize(), 0u);
}

}  // namespace
