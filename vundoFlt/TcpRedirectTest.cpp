#include "vundoFlt/TcpRedirect.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TempDir.h"
#include "support/TraceLines.h"
#include "vundoFlt/Callout.h"
#include "vundoFlt/Comm.h"
#include "vundoFlt/DriverMessages.h"
#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/Net.h"
#include "vundoFlt/ProcessTree.h"
#include "vundoFlt/Settings.h"

namespace {

using namespace wfp;
using namespace DriverMessages;

constexpr uint32_t kProxy = 500;   // the process-port client, holding the listener
constexpr uint32_t kAgent = 600;   // marked 0x1
constexpr uint32_t kOther = 700;   // a process that listens but is not the client
constexpr uint8_t kTcp = 6;

uint32_t V4(const char* text) {
  in_addr address;
  inet_pton(AF_INET, text, &address);
  return ntohl(address.s_addr);
}

// Connects are classified through the engine, as the kernel hooks send
// them; the process table, the rules and the endpoint tables are the
// driver's own.
class TcpRedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverTrace::SetSession(trace_.path(), DriverTrace::kLevelInformation);
    VundoTraceInit();
    Callout::Load();
    Settings::Load();
    ASSERT_EQ(ProcessTree::Start(), STATUS_SUCCESS);
    ASSERT_EQ(Net::Start(nullptr), STATUS_SUCCESS);
    Comm::g_processPort.clientPid = kProxy;
    Mark(kProxy, 0);
    Mark(kAgent, kRedirect);
    Mark(kOther, 0);
  }
  void TearDown() override {
    Net::Stop();
    ProcessTree::Stop();
    Comm::g_processPort.clientPid = 0;
    VundoTraceUninit();
  }

  static void Mark(uint32_t pid, uint32_t flags) {
    ProcessRecord record{};
    record.pid = pid;
    record.flags = flags;
    ProcessTree::Insert(record);
  }
  static uint32_t Flags(uint32_t pid) {
    ProcessRecord record{};
    record.pid = pid;
    ProcessTree::Lookup(&record);
    return record.flags;
  }
  // Stores the rules: {match address, match port, target port} on 127.0.0.1.
  static void Rules(std::initializer_list<std::tuple<const char*, uint16_t, uint16_t>> rules) {
    RedirectRules message{};
    message.type = kRedirectRules;
    for (const auto& [match, port, target] : rules) {
      RedirectRule& rule = message.entries[message.count++];
      rule.addressFamily = 2;
      rule.protocol = kTcp;
      const uint32_t address = htonl(V4(match));
      std::memcpy(rule.matchAddress, &address, 4);
      rule.matchPort = htons(port);
      const uint32_t loopback = htonl(V4("127.0.0.1"));
      std::memcpy(rule.targetAddress, &loopback, 4);
      rule.targetPort = htons(target);
    }
    ASSERT_EQ(Settings::OnRedirectRules(reinterpret_cast<const uint8_t*>(&message)),
              STATUS_SUCCESS);
  }
  static Metadata Meta(uint64_t handle, uint32_t pid) {
    Metadata meta;
    meta.currentMetadataValues =
        FWPS_METADATA_FIELD_PROCESS_ID | FWPS_METADATA_FIELD_TRANSPORT_ENDPOINT_HANDLE;
    meta.processId = pid;
    meta.transportEndpointHandle = handle;
    return meta;
  }
  // A bind (a listener's, or a client socket's local end after its connect).
  static void Bind(uint64_t handle, uint32_t pid, const char* address, uint16_t port) {
    IncomingValues values{Layer::kResourceAssignmentV4, {}};
    values.values[kIpProtocol] = Value{FWP_UINT8, kTcp, {}};
    values.values[kIpLocalAddress] = Value{FWP_UINT32, V4(address), {}};
    values.values[kIpLocalPort] = Value{FWP_UINT16, port, {}};
    Classify(values, Meta(handle, pid));
  }
  // A connect through the redirect layer; the request as it leaves.
  static ConnectRequest Connect(uint64_t handle, uint32_t pid, const char* address,
                                uint16_t port, Handle redirectRecords = 0) {
    IncomingValues values{Layer::kConnectRedirectV4, {}};
    values.values[kIpProtocol] = Value{FWP_UINT8, kTcp, {}};
    values.values[kIpRemoteAddress] = Value{FWP_UINT32, V4(address), {}};
    values.values[kIpRemotePort] = Value{FWP_UINT16, port, {}};
    Metadata meta = Meta(handle, pid);
    if (redirectRecords) {
      meta.currentMetadataValues |= FWPS_METADATA_FIELD_REDIRECT_RECORD_HANDLE;
      meta.redirectRecords = redirectRecords;
    }
    ConnectRequest request;
    request.family = 2;
    const uint32_t network = htonl(V4(address));
    std::memcpy(request.remoteAddress, &network, 4);
    request.remotePort = htons(port);
    Classify(values, meta, &request);
    return request;
  }
  static std::string Destination(const ConnectRequest& request) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, request.remoteAddress, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(request.remotePort));
  }
  // The RedirectQuery answer for an IPv4 source.
  static NTSTATUS Query(const char* address, uint16_t port, RedirectQueryReply* reply) {
    RedirectQuery query{};
    query.type = kRedirectQuery;
    query.addressFamily = 2;
    query.protocol = kTcp;
    const uint32_t network = htonl(V4(address));
    std::memcpy(query.address, &network, 4);
    query.port = htons(port);
    uint8_t output[sizeof(RedirectQueryReply)] = {};
    const NTSTATUS status =
        TcpRedirect::OnRedirectQuery(reinterpret_cast<const uint8_t*>(&query), output);
    std::memcpy(reply, output, sizeof(*reply));
    return status;
  }

  TempDir temp_;
  TraceLines trace_{temp_.Sub("trace.jsonl")};
};

TEST_F(TcpRedirectTest, AgentReachesTheProxyAndTheProxyTheOriginalDestination) {
  Rules({{"0.0.0.0", 0, 9011}});
  Bind(1, kProxy, "127.0.0.1", 9011);
  const ConnectRequest request = Connect(2, kAgent, "203.0.113.10", 443);
  EXPECT_EQ(Destination(request), "127.0.0.1:9011");
  EXPECT_EQ(request.localRedirectHandle, Net::s_redirectHandle);
  EXPECT_EQ(request.localRedirectTargetPID, kProxy);
  EXPECT_EQ(Flags(kProxy), kRedirectTarget);
  const Json::Value traced = trace_.Find("TcpRedirect", "TraceRedirect").at(0)["fields"];
  EXPECT_EQ(traced["o_addr"].asString(), "203.0.113.10");
  EXPECT_EQ(traced["o_port"].asUInt(), 443u);
  EXPECT_EQ(traced["r_port"].asUInt(), 9011u);
  EXPECT_EQ(traced["peer_pid"].asUInt(), kProxy);

  // The same connection seen again with our redirect record: left alone.
  const ConnectRequest again = Connect(2, kAgent, "127.0.0.1", 9011, Net::s_redirectHandle);
  EXPECT_EQ(Destination(again), "127.0.0.1:9011");
  EXPECT_EQ(again.localRedirectHandle, 0u);

  // The client socket gets its local end at the connect; the proxy asks.
  Bind(2, kAgent, "127.0.0.1", 40000);
  RedirectQueryReply reply{};
  ASSERT_EQ(Query("127.0.0.1", 40000, &reply), STATUS_SUCCESS);
  EXPECT_EQ(reply.pid, kAgent);
  char original[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, reply.originalAddress, original, sizeof(original));
  EXPECT_STREQ(original, "203.0.113.10");
  EXPECT_EQ(ntohs(reply.originalPort), 443);
  EXPECT_EQ(reply.reserved, 0);
  EXPECT_EQ(Query("127.0.0.1", 40001, &reply), STATUS_NOT_FOUND);

  // The proxy's connect to the client's socket goes to the original
  // destination, and its endpoint speaks for the agent.
  const ConnectRequest upstream = Connect(3, kProxy, "127.0.0.1", 40000);
  EXPECT_EQ(Destination(upstream), "203.0.113.10:443");
  EXPECT_EQ(upstream.localRedirectTargetPID, kAgent);
  Bind(3, kProxy, "10.9.9.9", 50000);
  RedirectQueryReply proxySide{};
  ASSERT_EQ(Query("10.9.9.9", 50000, &proxySide), STATUS_SUCCESS);
  EXPECT_EQ(proxySide.pid, kProxy);
}

TEST_F(TcpRedirectTest, ConnectsThatGoOnUnchanged) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    uint32_t pid;
    const char* address;
    uint16_t port;
  };
  const Case cases[] = {
      {"the listener's own process connecting",
       [] {
         Rules({{"0.0.0.0", 0, 9011}});
         Bind(1, kProxy, "127.0.0.1", 9011);
         Mark(kProxy, kRedirect);
       },
       kProxy, "198.51.100.1", 80},
      {"first of two matching rules has no listener",
       [] {
         Rules({{"0.0.0.0", 443, 9011}, {"0.0.0.0", 0, 9012}});
         Bind(1, kProxy, "127.0.0.1", 9012);
       },
       kAgent, "203.0.113.10", 443},
      {"no rule for the port", [] { Rules({{"0.0.0.0", 8443, 9011}}); Bind(1, kProxy, "127.0.0.1", 9011); },
       kAgent, "203.0.113.10", 443},
      {"a listener of another process than the process-port client",
       [] {
         Rules({{"0.0.0.0", 0, 9011}});
         Bind(1, kOther, "127.0.0.1", 9011);
       },
       kAgent, "203.0.113.10", 443},
      {"an unmarked process", [] { Rules({{"0.0.0.0", 0, 9011}}); Bind(1, kProxy, "127.0.0.1", 9011); },
       kOther, "203.0.113.10", 443},
      {"the proxy to an unrecorded endpoint", [] { Mark(kProxy, kRedirectTarget); }, kProxy,
       "127.0.0.1", 41000},
      {"the proxy to a local service never redirected",
       [] {
         Mark(kProxy, kRedirectTarget);
         Bind(4, kOther, "127.0.0.1", 5432);
       },
       kProxy, "127.0.0.1", 5432},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    c.arrange();
    const ConnectRequest request = Connect(9, c.pid, c.address, c.port);
    EXPECT_EQ(Destination(request), std::string(c.address) + ":" + std::to_string(c.port))
        << c.what;
    EXPECT_EQ(request.localRedirectHandle, 0u) << c.what;
    EXPECT_EQ(Flags(kOther) & kRedirectTarget, 0u) << c.what;
  }
}

// A proxy started before the driver has no record (its fork went
// unseen): as the process-port client it is a redirect target still, and
// the kernel's redirects of its connects back leave the agent's marks as
// they were.
TEST_F(TcpRedirectTest, ProxyWithoutARecord) {
  ProcessRecord proxy{};
  proxy.pid = kProxy;
  ASSERT_EQ(ProcessTree::Delete(proxy), STATUS_SUCCESS);
  Rules({{"0.0.0.0", 0, 9011}});
  Bind(1, kProxy, "127.0.0.1", 9011);
  EXPECT_EQ(Destination(Connect(2, kAgent, "203.0.113.10", 443)), "127.0.0.1:9011");
  Bind(2, kAgent, "127.0.0.1", 40003);
  const ConnectRequest upstream = Connect(3, kProxy, "127.0.0.1", 40003);
  EXPECT_EQ(Destination(upstream), "203.0.113.10:443");
  EXPECT_EQ(upstream.localRedirectTargetPID, kAgent);

  // The same two redirects made by the kernel: the agent's to the proxy,
  // then the proxy's connect back.
  const uint32_t agentEnd = htonl(V4("203.0.113.10")), proxyEnd = htonl(V4("127.0.0.1"));
  uint8_t original[16] = {}, listener[16] = {};
  std::memcpy(original, &agentEnd, 4);
  std::memcpy(listener, &proxyEnd, 4);
  TcpRedirect::RecordKernelRedirect(4, kAgent, kProxy, false, 2, original, 443, listener, 9011);
  Bind(4, kAgent, "127.0.0.1", 40004);
  TcpRedirect::RecordKernelRedirect(5, kProxy, kAgent, true, 2, listener, 40004, original, 443);
  EXPECT_EQ(Flags(kAgent), kRedirect);
  RedirectQueryReply reply{};
  ASSERT_EQ(Query("127.0.0.1", 40004, &reply), STATUS_SUCCESS);
  EXPECT_EQ(reply.pid, kAgent);
  EXPECT_EQ(ntohs(reply.originalPort), 443);
  // The agent's next connect still goes to the proxy.
  EXPECT_EQ(Destination(Connect(6, kAgent, "203.0.113.10", 443)), "127.0.0.1:9011");
}

TEST_F(TcpRedirectTest, WildcardListenerAndTheProxyMarkedBothWays) {
  Rules({{"203.0.113.10", 443, 9011}});
  Bind(1, kProxy, "0.0.0.0", 9011);
  EXPECT_EQ(Destination(Connect(2, kAgent, "203.0.113.10", 443)), "127.0.0.1:9011");
  Bind(2, kAgent, "127.0.0.1", 40002);
  // 0x80000000 with 0x1 is the proxy: its connect maps back, not forward.
  Mark(kProxy, kRedirectTarget | kRedirect);
  EXPECT_EQ(Destination(Connect(3, kProxy, "127.0.0.1", 40002)), "203.0.113.10:443");
}

}  // namespace
