#include "vundoFlt/MacInject.h"

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <gtest/gtest.h>
#include <linux/bpf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/TempDir.h"
#include "support/TraceLines.h"
#include "vundoFlt/Callout.h"
#include "vundoFlt/DriverMessages.h"
#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/EndPoint.h"
#include "vundoFlt/Net.h"
#include "vundoFlt/ProcessTree.h"
#include "vundoFlt/Settings.h"
#include "vundo_observe.skel.h"
#include "vundo_tag_strip.skel.h"

namespace {

using MacInject::Frame;
using MacInject::MacFrameInfo;

constexpr uint8_t kTcp = 6, kUdp = 17;
const Frame kTag = {0x82, 0x44, 0x03, 0xA1, 0xB2, 0xC3};

uint32_t Fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}
uint32_t SumOf(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i < n; ++i) sum += (i % 2 == 0) ? p[i] << 8 : p[i];
  return sum;
}

// Ethernet + IPv4 header + transport header + payload; checksums left as
// garbage (0xBEEF) for the builder to fix.
Frame Ipv4(uint8_t protocol, size_t payload, uint16_t fragmentWord = 0) {
  const size_t transport = protocol == kTcp ? 20 : 8;
  Frame f(14 + 20 + transport + payload, 0);
  f[12] = 0x08;
  uint8_t* ip = f.data() + 14;
  ip[0] = 0x45;
  const uint16_t total = static_cast<uint16_t>(20 + transport + payload);
  ip[2] = total >> 8, ip[3] = total & 0xFF;
  ip[6] = fragmentWord >> 8, ip[7] = fragmentWord & 0xFF;
  ip[8] = 64, ip[9] = protocol, ip[10] = 0xBE, ip[11] = 0xEF;
  const uint8_t addresses[8] = {192, 0, 2, 1, 198, 51, 100, 7};
  std::memcpy(ip + 12, addresses, 8);
  uint8_t* t = ip + 20;
  t[0] = 0x30, t[1] = 0x39, t[2] = 0x04, t[3] = 0xD2;  // 12345 -> 1234
  if (protocol == kUdp) t[4] = static_cast<uint8_t>((8 + payload) >> 8), t[5] = (8 + payload) & 0xFF;
  if (protocol == kTcp) t[12] = 0x50;
  const size_t field = protocol == kTcp ? 16 : 6;
  t[field] = 0xBE, t[field + 1] = 0xEF;
  for (size_t i = 0; i < payload; ++i) t[transport + i] = static_cast<uint8_t>(i * 7 + 1);
  return f;
}

// Ethernet + IPv6 + Hop-by-Hop (8) + Destination Options (16) + transport.
Frame Ipv6(uint8_t protocol, size_t payload) {
  const size_t transport = protocol == kTcp ? 20 : 8;
  const size_t extensions = 8 + 16;
  Frame f(14 + 40 + extensions + transport + payload, 0);
  f[12] = 0x86, f[13] = 0xDD;
  uint8_t* ip = f.data() + 14;
  ip[0] = 0x60;
  const uint16_t length = static_cast<uint16_t>(extensions + transport + payload);
  ip[4] = length >> 8, ip[5] = length & 0xFF;
  ip[6] = 0, ip[7] = 64;
  ip[8] = 0x20, ip[9] = 0x01, ip[10] = 0x0D, ip[11] = 0xB8, ip[23] = 1;
  ip[24] = 0x20, ip[25] = 0x01, ip[26] = 0x0D, ip[27] = 0xB8, ip[39] = 2;
  ip[40] = 60, ip[41] = 0;         // Hop-by-Hop, 8 bytes, then Destination Options
  ip[48] = protocol, ip[49] = 1;   // Destination Options, 16 bytes
  uint8_t* t = ip + 40 + extensions;
  t[0] = 0x30, t[1] = 0x39, t[2] = 0x01, t[3] = 0xBB;  // 12345 -> 443
  if (protocol == kUdp) t[4] = static_cast<uint8_t>((8 + payload) >> 8), t[5] = (8 + payload) & 0xFF;
  if (protocol == kTcp) t[12] = 0x50;
  for (size_t i = 0; i < payload; ++i) t[transport + i] = static_cast<uint8_t>(i * 5 + 3);
  return f;
}

// Whether the transport checksum of the packet at `ip` verifies.
bool TransportValid(const uint8_t* ip, bool v6, uint8_t protocol, size_t headerLength) {
  uint32_t length, sum;
  if (v6) {
    length = (ip[4] << 8 | ip[5]) + 40 - static_cast<uint32_t>(headerLength);
    sum = SumOf(ip + 8, 32, protocol + length);
  } else {
    length = (ip[2] << 8 | ip[3]) - static_cast<uint32_t>(headerLength);
    sum = SumOf(ip + 12, 8, protocol + length);
  }
  return Fold(SumOf(ip + headerLength, length, sum)) == 0xFFFF;
}

MacFrameInfo Parsed(const Frame& frame) {
  MacFrameInfo info;
  EXPECT_EQ(MacInject::ParseFrame(frame, &info), STATUS_SUCCESS);
  return info;
}

Frame Built(const Frame& frame, MacFrameInfo info, const Frame& tag) {
  info.tagLength = static_cast<uint32_t>(tag.size());
  std::copy(tag.begin(), tag.end(), info.tag);
  Frame built;
  EXPECT_EQ(MacInject::BuildInjectPacket(frame, info, &built), STATUS_SUCCESS);
  return built;
}

}  // namespace

TEST(MacInjectFrameTest, TagsIpFramesWithValidChecksumsAndTheRightPorts) {
  struct Case {
    const char* name;
    Frame frame;
    bool v6;
    uint8_t protocol;
    uint16_t destinationPort;
    uint32_t ipHeaderLength;
  };
  const Case cases[] = {
      {"IPv4 UDP", Ipv4(kUdp, 33), false, kUdp, 1234, 20},
      {"IPv4 TCP", Ipv4(kTcp, 40), false, kTcp, 1234, 20},
      {"IPv6 UDP behind extensions", Ipv6(kUdp, 21), true, kUdp, 443, 64},
      {"IPv6 TCP behind extensions", Ipv6(kTcp, 0), true, kTcp, 443, 64},
  };
  for (const Case& c : cases) {
    const MacFrameInfo info = Parsed(c.frame);
    EXPECT_EQ(info.protocol, c.protocol) << c.name;
    EXPECT_EQ(ntohs(info.sourcePort), 12345) << c.name;
    EXPECT_EQ(ntohs(info.destinationPort), c.destinationPort) << c.name;
    EXPECT_EQ(info.ipHeaderLength, c.ipHeaderLength) << c.name;
    const Frame built = Built(c.frame, info, kTag);
    ASSERT_EQ(built.size(), c.frame.size() + kTag.size()) << c.name;
    EXPECT_TRUE(std::equal(built.begin(), built.begin() + 12, c.frame.begin())) << c.name;
    EXPECT_TRUE(std::equal(kTag.begin(), kTag.end(), built.begin() + 12)) << c.name;
    const uint8_t* ip = built.data() + 14 + kTag.size();
    if (!c.v6) {
      EXPECT_EQ(Fold(SumOf(ip, 20)), 0xFFFFu) << c.name;
    }
    EXPECT_TRUE(TransportValid(ip, c.v6, c.protocol, c.ipHeaderLength)) << c.name;
    // Only the checksum fields differ from the frame behind the tag.
    Frame untagged(built.begin() + 12 + kTag.size(), built.end());
    Frame original(c.frame.begin() + 12, c.frame.end());
    size_t differing = 0;
    for (size_t i = 0; i < original.size(); ++i) differing += original[i] != untagged[i];
    EXPECT_LE(differing, c.v6 ? 2u : 4u) << c.name;
  }
}

TEST(MacInjectFrameTest, AZeroChecksumIsSentAs0xFFFFForUdpAndStaysZeroForTcp) {
  for (const uint8_t protocol : {kUdp, kTcp}) {
    Frame frame = Ipv4(protocol, 4);
    Frame once = Built(frame, Parsed(frame), {});
    const size_t field = 14 + 20 + (protocol == kTcp ? 16 : 6);
    const uint32_t checksum = once[field] << 8 | once[field + 1];
    // Adding the checksum into a payload word makes the data sum 0xFFFF,
    // whose complement is 0.
    const size_t word = 14 + 20 + (protocol == kTcp ? 20 : 8);
    const uint32_t value = Fold((frame[word] << 8 | frame[word + 1]) + checksum);
    frame[word] = value >> 8, frame[word + 1] = value & 0xFF;
    const Frame built = Built(frame, Parsed(frame), {});
    EXPECT_EQ(built[field] << 8 | built[field + 1], protocol == kUdp ? 0xFFFF : 0) << int(protocol);
  }
}

TEST(MacInjectFrameTest, OtherFramesParseAsUnsupportedAndMalformedOnesStayInsideTheBuffer) {
  Frame arp(42, 0);
  arp[12] = 0x08, arp[13] = 0x06;
  Frame vlan = Ipv4(kUdp, 8);
  vlan.insert(vlan.begin() + 12, {0x81, 0x00, 0x00, 0x05});
  MacFrameInfo info;
  EXPECT_EQ(MacInject::ParseFrame(arp, &info), STATUS_NOT_SUPPORTED);
  info = {};
  EXPECT_EQ(MacInject::ParseFrame(vlan, &info), STATUS_NOT_SUPPORTED);

  Frame lowIhl = Ipv4(kUdp, 8);
  lowIhl[14] = 0x43;
  Frame longTotal = Ipv4(kUdp, 8);
  longTotal[16] = 0xFF;
  Frame longIpv6 = Ipv6(kTcp, 4);
  longIpv6[18] = 0xFF;
  Frame shortIpv6Payload = Ipv6(kUdp, 4);
  shortIpv6Payload[18] = 0, shortIpv6Payload[19] = 8;  // shorter than its extensions
  Frame bigIhl = Ipv4(kUdp, 0);
  bigIhl[14] = 0x4F;
  const Frame tcp = Ipv4(kTcp, 0);
  const Frame cases[] = {Frame(13, 0),
                         Frame{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00},
                         Frame(tcp.begin(), tcp.begin() + 40),
                         lowIhl,
                         longTotal,
                         longIpv6,
                         shortIpv6Payload,
                         bigIhl};
  for (const Frame& frame : cases) {
    MacFrameInfo parsed;
    MacInject::ParseFrame(frame, &parsed);
    Frame built;
    if (frame.size() < 14) {
      EXPECT_EQ(MacInject::BuildInjectPacket(frame, parsed, &built), STATUS_INVALID_BUFFER_SIZE);
      continue;
    }
    built = Built(frame, parsed, kTag);
    // Tagged and copied; only a whole IPv4 header gets its checksum back.
    ASSERT_EQ(built.size(), frame.size() + kTag.size());
    Frame copy(built.begin() + 12 + kTag.size(), built.end());
    Frame original(frame.begin() + 12, frame.end());
    for (size_t i = 0; i < original.size(); ++i) {
      if (i == 12 || i == 13) continue;
      EXPECT_EQ(copy[i], original[i]) << "byte " << i + 12;
    }
  }
}

TEST(MacInjectFrameTest, FragmentsKeepTheirTransportChecksum) {
  for (const uint16_t fragmentWord : {0x2000, 0x0010}) {  // MF set; offset non-zero
    const Frame frame = Ipv4(kUdp, 16, fragmentWord);
    const Frame built = Built(frame, Parsed(frame), kTag);
    const uint8_t* ip = built.data() + 14 + kTag.size();
    EXPECT_EQ(Fold(SumOf(ip, 20)), 0xFFFFu);
    EXPECT_EQ(ip[26] << 8 | ip[27], 0xBEEF);
  }
  Frame v6 = Ipv6(kUdp, 16);
  v6[14 + 48] = 44;  // Destination Options -> Fragment header
  Frame withFragment(v6.begin(), v6.begin() + 14 + 64);
  const uint8_t fragment[8] = {kUdp, 0, 0, 1, 0, 0, 0, 9};
  withFragment.insert(withFragment.end(), fragment, fragment + 8);
  withFragment.insert(withFragment.end(), v6.begin() + 14 + 64, v6.end());
  withFragment[19] += 8;
  withFragment[14 + 64 + 8 + 6] = 0xBE, withFragment[14 + 64 + 8 + 7] = 0xEF;
  const MacFrameInfo info = Parsed(withFragment);
  EXPECT_TRUE(info.fragment);
  const Frame built = Built(withFragment, info, kTag);
  EXPECT_TRUE(std::equal(withFragment.begin() + 12, withFragment.end(), built.begin() + 18));
}

TEST(MacInjectFrameTest, StripRemovesTheWholeTag) {
  struct Case {
    uint8_t length;
    size_t removed;
  };
  for (const Case c : {Case{0x09, 12}, Case{0x03, 6}}) {
    Frame frame(64);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
    frame[12] = 0x82, frame[13] = 0x44, frame[14] = c.length;
    Frame expected(frame.begin(), frame.begin() + 12);
    expected.insert(expected.end(), frame.begin() + 12 + c.removed, frame.end());
    EXPECT_EQ(MacInject::StripInjectPacket(&frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, expected) << int(c.length);
  }
  Frame untagged = Ipv4(kUdp, 0);
  const Frame before = untagged;
  EXPECT_EQ(MacInject::StripInjectPacket(&untagged), STATUS_NOT_FOUND);
  Frame cut(20, 0);
  cut[12] = 0x82, cut[13] = 0x44, cut[14] = 9;
  EXPECT_EQ(MacInject::StripInjectPacket(&cut), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(untagged, before);
}

// Lookups against the driver's stores, started as the network start has them.
class MacInjectLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    Settings::Load();
    ASSERT_EQ(ProcessTree::Start(), STATUS_SUCCESS);
  }
  void TearDown() override {
    EndPoint::Stop();
    ProcessTree::Stop();
    Settings::Load();
  }
  static void Rules(std::initializer_list<DriverMessages::TagRule> rules) {
    DriverMessages::AuthzRules message{};
    message.type = DriverMessages::kAuthzRules;
    for (const auto& rule : rules) message.entries[message.count++] = rule;
    ASSERT_EQ(Settings::OnAuthzRules(reinterpret_cast<const uint8_t*>(&message)), STATUS_SUCCESS);
  }
  static DriverMessages::TagRule Rule(uint16_t family, uint16_t protocol, const char* address,
                                      uint16_t port, uint8_t mark) {
    DriverMessages::TagRule rule{};
    rule.addressFamily = family;
    rule.protocol = protocol;
    if (address != nullptr) inet_pton(family == 2 ? AF_INET : AF_INET6, address, rule.remoteAddress);
    if (family == 2 && address != nullptr) std::memset(rule.remoteAddress + 4, 0xEE, 12);
    rule.remotePort = htons(port);
    rule.tagLength = mark == 0 ? 0 : 3;
    rule.tag[0] = 0x82, rule.tag[1] = 0x44, rule.tag[2] = mark;
    return rule;
  }
  // The frame's source socket, owned by `pid`.
  static void Socket(const Frame& frame, uint32_t pid) {
    const MacFrameInfo info = Parsed(frame);
    EndpointRecord input;
    input.family = info.family;
    input.proto = info.protocol;
    std::memcpy(input.s_addr, info.sourceAddress, 16);
    input.s_port = info.sourcePort;
    input.flags = EndPoint::kPid;
    input.pid = pid;
    input.handle = 77;
    ASSERT_EQ(EndPoint::InsertSource(input), STATUS_SUCCESS);
  }
  static void Process(uint32_t pid, uint32_t flags, uint8_t mark) {
    DriverMessages::ProcessRecord record{};
    record.pid = pid;
    record.flags = flags;
    record.tagLength = 3;
    record.tag[0] = 0x82, record.tag[1] = 0x44, record.tag[2] = mark;
    ASSERT_EQ(ProcessTree::Insert(record), STATUS_SUCCESS);
  }
  static int Lookup(const Frame& frame) {
    MacFrameInfo info;
    const NTSTATUS status = MacInject::LookupTag(frame, &info);
    return status == STATUS_SUCCESS ? info.tag[2] : status == STATUS_NOT_FOUND ? 0 : -1;
  }
};

TEST_F(MacInjectLookupTest, TheFirstMatchingAuthorisationRuleGivesTheTag) {
  using R = DriverMessages::TagRule;
  struct Case {
    const char* name;
    std::vector<R> rules;
    int expected;  // the mark of the tag, 0 for none
  };
  const std::vector<Case> cases = {
      {"exact", {Rule(2, 17, "198.51.100.7", 1234, 1)}, 1},
      {"port 0 and address 0 match any", {Rule(2, 17, nullptr, 0, 2)}, 2},
      {"other family", {Rule(23, 17, nullptr, 0, 3)}, 0},
      {"unknown family", {Rule(9, 17, nullptr, 0, 3)}, 0},
      {"other protocol", {Rule(2, 6, nullptr, 0, 3)}, 0},
      {"other port", {Rule(2, 17, nullptr, 1235, 3)}, 0},
      {"other address", {Rule(2, 17, "198.51.100.8", 0, 3)}, 0},
      {"first match wins", {Rule(2, 17, nullptr, 0, 4), Rule(2, 17, nullptr, 1234, 5)}, 4},
      {"tag length 0 lets the lookup go on",
       {Rule(2, 17, nullptr, 0, 0), Rule(2, 17, nullptr, 0, 6)}, 0},
  };
  const Frame frame = Ipv4(kUdp, 8);
  for (const Case& c : cases) {
    DriverMessages::AuthzRules message{};
    message.type = DriverMessages::kAuthzRules;
    for (const R& rule : c.rules) message.entries[message.count++] = rule;
    ASSERT_EQ(Settings::OnAuthzRules(reinterpret_cast<const uint8_t*>(&message)), STATUS_SUCCESS);
    EXPECT_EQ(Lookup(frame), c.expected) << c.name;
  }
  Rules({Rule(23, 17, "2001:db8::2", 443, 7)});
  EXPECT_EQ(Lookup(Ipv6(kUdp, 4)), 7);
}

TEST_F(MacInjectLookupTest, ASocketsTagIsResolvedOnceFromItsProcess) {
  const Frame frame = Ipv4(kUdp, 8);
  Process(500, 0, 9);  // no 0x4: no tag
  Socket(frame, 500);
  EXPECT_EQ(Lookup(frame), 0);
  Process(500, DriverMessages::kTag, 9);  // gains 0x4 after the socket was resolved
  EXPECT_EQ(Lookup(frame), 0);

  EndPoint::Stop();
  Socket(frame, 500);
  EXPECT_EQ(Lookup(frame), 9);
  Rules({Rule(2, 17, nullptr, 0, 1)});  // the rules are read on every frame
  EXPECT_EQ(Lookup(frame), 1);
}

// The classify handlers, driven through the filter engine as the network
// start binds them. Injected lists go to the engine's sink, which records
// their frames and sends each outbound one through the outbound layer
// again, as the stack does.
class MacInjectClassifyTest : public MacInjectLookupTest {
 protected:
  struct Injected {
    wfp::Layer layer;
    uint32_t interfaceIndex;
    std::vector<Frame> frames;
    uint32_t again = 0;  // the outbound layer's action on the injected list
  };

  void SetUp() override {
    DriverTrace::SetSession(trace_.path(), DriverTrace::kLevelVerbose);
    VundoTraceInit();
    Callout::Load();
    MacInjectLookupTest::SetUp();
    ASSERT_EQ(Net::Start(nullptr), STATUS_SUCCESS);
    wfp::SetMacInjectionSink([this](wfp::Layer layer, uint32_t interfaceIndex,
                                    ndis::NetBufferList* list) {
      Injected injected{layer, interfaceIndex, {}};
      for (const ndis::NetBuffer& buffer : list->buffers) {
        injected.frames.emplace_back(buffer.Data(), buffer.Data() + buffer.dataLength);
      }
      if (layer == wfp::Layer::kOutboundMacFrameEthernet) injected.again = Outbound(list);
      injected_.push_back(injected);
    });
  }
  void TearDown() override {
    wfp::SetMacInjectionSink(nullptr);
    wfp::ClearFailures();
    Net::Stop();
    MacInjectLookupTest::TearDown();
    VundoTraceUninit();
  }

  // A list over `frames` as the stack hands it to the layer, each frame's
  // data starting `start` bytes into it.
  struct StackList {
    StackList(std::vector<Frame>* frames, size_t start) : mdls(frames->size()) {
      for (size_t i = 0; i < frames->size(); ++i) {
        mdls[i] = {(*frames)[i].data(), (*frames)[i].size()};
        list.buffers.push_back({&mdls[i], start, (*frames)[i].size() - start});
      }
    }
    std::vector<ndis::Mdl> mdls;
    ndis::NetBufferList list;
  };

  static uint32_t Outbound(ndis::NetBufferList* list, bool interfaceValues = true) {
    wfp::IncomingValues values{wfp::Layer::kOutboundMacFrameEthernet, {}};
    const uint8_t* frame = list->buffers[0].Data();
    values.values[wfp::kEtherType] = {wfp::FWP_UINT16, uint64_t(frame[12] << 8 | frame[13]), {}};
    if (interfaceValues) {
      values.values[wfp::kInterfaceIndex] = {wfp::FWP_UINT32, 7, {}};
      values.values[wfp::kNdisPort] = {wfp::FWP_UINT32, 0, {}};
    }
    return wfp::Classify(values, wfp::Metadata{}, list);
  }
  uint32_t Outbound(std::vector<Frame> frames) {
    StackList stack(&frames, 0);
    return Outbound(&stack.list);
  }
  // An inbound frame with a 14-byte MAC header; `frame` as the stack keeps it.
  static uint32_t Inbound(Frame* frame, uint32_t macHeaderSize = 14) {
    std::vector<Frame> frames{*frame};
    StackList stack(&frames, 14);
    wfp::IncomingValues values{wfp::Layer::kInboundMacFrameEthernet, {}};
    values.values[wfp::kEtherType] = {wfp::FWP_UINT16, 0x8244, {}};
    values.values[wfp::kInterfaceIndex] = {wfp::FWP_UINT32, 7, {}};
    values.values[wfp::kNdisPort] = {wfp::FWP_UINT32, 0, {}};
    wfp::Metadata meta;
    meta.currentL2MetadataValues = wfp::FWPS_L2_METADATA_FIELD_ETHERNET_MAC_HEADER_SIZE;
    meta.ethernetMacHeaderSize = macHeaderSize;
    const uint32_t action = wfp::Classify(values, meta, &stack.list);
    *frame = frames[0];
    return action;
  }

  TempDir temp_;
  TraceLines trace_{temp_.Sub("trace.jsonl")};
  std::vector<Injected> injected_;
};

TEST_F(MacInjectClassifyTest, AnAuthorisedFrameGoesOutTaggedInPlaceOfTheInterceptedOne) {
  Rules({Rule(2, 17, "198.51.100.7", 1234, 3)});
  const Frame frame = Ipv4(kUdp, 9);
  EXPECT_EQ(Outbound({frame}), wfp::FWP_ACTION_BLOCK);  // absorbed
  ASSERT_EQ(injected_.size(), 1u);
  EXPECT_EQ(injected_[0].interfaceIndex, 7u);
  ASSERT_EQ(injected_[0].frames.size(), 1u);
  const Frame& sent = injected_[0].frames[0];
  ASSERT_EQ(sent.size(), frame.size() + 3);
  EXPECT_EQ(Frame(sent.begin(), sent.begin() + 12), Frame(frame.begin(), frame.begin() + 12));
  EXPECT_EQ(Frame(sent.begin() + 12, sent.begin() + 15), Frame({0x82, 0x44, 3}));
  const Frame copy = Built(frame, Parsed(frame), {});
  EXPECT_EQ(Frame(sent.begin() + 15, sent.end()), Frame(copy.begin() + 12, copy.end()));
  EXPECT_EQ(Fold(SumOf(sent.data() + 17, 20)), 0xFFFFu);
  EXPECT_TRUE(TransportValid(sent.data() + 17, false, kUdp, 20));
  // The injected frame passes the outbound layer again untouched.
  EXPECT_EQ(injected_[0].again, wfp::FWP_ACTION_PERMIT);
  // Its list, descriptor and buffer went at its completion.
  EXPECT_EQ(ndis::LiveNetBufferLists(), 0);
  const auto allocated = trace_.Find("MacInject", "AllocateNetBufferList");
  const auto freed = trace_.Find("MacInject", "FreeNetBufferList");
  ASSERT_EQ(allocated.size(), 1u);
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(allocated[0]["fields"]["nbl"], freed[0]["fields"]["nbl"]);
  EXPECT_EQ(allocated[0]["fields"]["ctx"], freed[0]["fields"]["ctx"]);
}

TEST_F(MacInjectClassifyTest, OnlyListsWithATagAreReplacedAndNoFrameGoesOutTwiceOrIsLost) {
  const Frame plain = Ipv4(kTcp, 4);
  const Frame tagged = Ipv4(kUdp, 4);
  Rules({Rule(2, 17, nullptr, 0, 3)});
  EXPECT_EQ(Outbound({plain, plain}), wfp::FWP_ACTION_PERMIT);
  EXPECT_TRUE(injected_.empty());

  EXPECT_EQ(Outbound({plain, tagged}), wfp::FWP_ACTION_BLOCK);
  ASSERT_EQ(injected_.size(), 2u);
  EXPECT_EQ(injected_[0].frames[0], Built(plain, Parsed(plain), {}));  // a plain copy
  EXPECT_EQ(injected_[1].frames[0].size(), tagged.size() + 3);
  EXPECT_EQ(injected_[1].frames[0][12], 0x82);

  // A send that fails after the first went out: the rest go out as they came.
  injected_.clear();
  wfp::InjectFailure("FwpsInjectMacSendAsync0", 2);
  EXPECT_EQ(Outbound({tagged, tagged, plain}), wfp::FWP_ACTION_BLOCK);
  ASSERT_EQ(injected_.size(), 3u);
  EXPECT_EQ(injected_[0].frames[0].size(), tagged.size() + 3);
  EXPECT_EQ(injected_[1].frames[0], tagged);
  EXPECT_EQ(injected_[2].frames[0], plain);

  // The first send fails, or the second new list cannot be had: nothing
  // goes out and the list passes as it is.
  const std::pair<const char*, int> failures[] = {{"FwpsInjectMacSendAsync0", 1},
                                                  {"FwpsAllocateNetBufferAndNetBufferList0", 2}};
  for (const auto& [call, nth] : failures) {
    injected_.clear();
    wfp::InjectFailure(call, nth);
    EXPECT_EQ(Outbound({tagged, plain}), wfp::FWP_ACTION_PERMIT) << call;
    EXPECT_TRUE(injected_.empty()) << call;
  }
  EXPECT_EQ(ndis::LiveNetBufferLists(), 0);
}

TEST_F(MacInjectClassifyTest, ATaggedInboundFrameArrivesWithoutItsTag) {
  Frame tagged(80);
  for (size_t i = 0; i < tagged.size(); ++i) tagged[i] = static_cast<uint8_t>(i);
  tagged[12] = 0x82, tagged[13] = 0x44, tagged[14] = 0x09;
  Frame expected = tagged;
  expected.erase(expected.begin() + 12, expected.begin() + 24);
  Frame frame = tagged;
  EXPECT_EQ(Inbound(&frame), wfp::FWP_ACTION_BLOCK);
  ASSERT_EQ(injected_.size(), 1u);
  EXPECT_EQ(injected_[0].layer, wfp::Layer::kInboundMacFrameEthernet);
  EXPECT_EQ(injected_[0].frames[0], expected);
  EXPECT_EQ(ndis::LiveNetBufferLists(), 0);  // the clone went at its completion

  // A cut tag, a failed clone or a failed receive: the frame passes up as
  // it came, tag and all. So does a frame without its MAC header size.
  injected_.clear();
  Frame cut = tagged;
  cut[14] = 0x40;
  frame = cut;
  EXPECT_EQ(Inbound(&frame), wfp::FWP_ACTION_PERMIT);
  EXPECT_EQ(frame, cut);
  for (const char* call : {"FwpsAllocateCloneNetBufferList0", "FwpsInjectMacReceiveAsync0"}) {
    wfp::InjectFailure(call, 1);
    frame = tagged;
    EXPECT_EQ(Inbound(&frame), wfp::FWP_ACTION_PERMIT) << call;
    EXPECT_EQ(frame, tagged) << call;
  }
  frame = tagged;
  EXPECT_EQ(Inbound(&frame, 0), wfp::FWP_ACTION_PERMIT);
  EXPECT_TRUE(injected_.empty());
  EXPECT_EQ(ndis::LiveNetBufferLists(), 0);
}

TEST_F(MacInjectClassifyTest, FramesPassAsTheyAreWithoutWhatTheHandlersNeed) {
  Rules({Rule(2, 17, nullptr, 0, 3)});
  std::vector<Frame> frames{Ipv4(kUdp, 4)};
  StackList stack(&frames, 0);
  EXPECT_EQ(Outbound(&stack.list, false), wfp::FWP_ACTION_PERMIT);  // no interface values
  wfp::ClassifyOut out;
  out.rights = 0;
  const wfp::IncomingValues values{wfp::Layer::kOutboundMacFrameEthernet, {}};
  MacInject::OutboundMacFrameClassify(&values, nullptr, &stack.list, nullptr, nullptr, 0, &out);
  EXPECT_EQ(out.actionType, wfp::FWP_ACTION_NONE);  // no right to write the action
  out.rights = wfp::FWPS_RIGHT_ACTION_WRITE;
  MacInject::OutboundMacFrameClassify(&values, nullptr, nullptr, nullptr, nullptr, 0, &out);
  EXPECT_EQ(out.actionType, wfp::FWP_ACTION_PERMIT);  // no frames
  EXPECT_TRUE(injected_.empty());
}

TEST_F(MacInjectClassifyTest, TheFramePoolLivesFromTheNetworkStartToItsStop) {
  const auto allocated = trace_.Find("MacInject", "AllocateNetBufferListPool");
  ASSERT_EQ(allocated.size(), 1u);
  EXPECT_NE(allocated[0]["fields"]["s_nblPool"].asString(), "0x0000000000000000");
  EXPECT_EQ(ndis::LiveNetBufferListPools(), 1);
  Net::Stop();
  EXPECT_EQ(ndis::LiveNetBufferListPools(), 0);
  const auto freed = trace_.Find("MacInject", "FreeNetBufferListPool");
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0]["fields"]["s_nblPool"], allocated[0]["fields"]["s_nblPool"]);
  ASSERT_EQ(Net::Start(nullptr), STATUS_SUCCESS);  // for the tear-down
}

namespace {

// Runs `program` once over `frame`; the frame it leaves.
Frame TestRun(int program, const Frame& frame, uint32_t* verdict) {
  Frame out(frame.size() + 128);
  LIBBPF_OPTS(bpf_test_run_opts, run, .data_in = frame.data(), .data_out = out.data(),
              .data_size_in = static_cast<uint32_t>(frame.size()),
              .data_size_out = static_cast<uint32_t>(out.size()), .repeat = 1);
  EXPECT_EQ(bpf_prog_test_run_opts(program, &run), 0);
  *verdict = run.retval;
  out.resize(run.data_size_out);
  return out;
}

}  // namespace

TEST(MacInjectKernelTest, TheXdpStripGivesTheSameFramesAsTheBufferStrip) {
  if (geteuid() != 0) GTEST_SKIP() << "loading an XDP program needs root";
  vundo_tag_strip* skeleton = vundo_tag_strip__open_and_load();
  ASSERT_NE(skeleton, nullptr);
  const int program = bpf_program__fd(skeleton->progs.vundo_tag_strip);
  Frame tagged(80);
  for (size_t i = 0; i < tagged.size(); ++i) tagged[i] = static_cast<uint8_t>(i);
  tagged[12] = 0x82, tagged[13] = 0x44;
  Frame long_tag = tagged, short_tag = tagged, cut = tagged;
  long_tag[14] = 0x09, short_tag[14] = 0x03;
  cut[14] = 0x40;  // a 67-byte tag in an 80-byte frame leaves no EtherType
  for (const Frame& frame : {long_tag, short_tag, cut, Ipv4(kUdp, 20)}) {
    Frame expected = frame;
    MacInject::StripInjectPacket(&expected);
    uint32_t verdict = 0;
    EXPECT_EQ(TestRun(program, frame, &verdict), expected) << "tag byte " << int(frame[14]);
    EXPECT_EQ(verdict, static_cast<uint32_t>(XDP_PASS));
  }
  vundo_tag_strip__destroy(skeleton);
}

TEST(MacInjectKernelTest, TheTcInsertGivesTheSameFramesAsTheBufferBuild) {
  if (geteuid() != 0) GTEST_SKIP() << "loading a tc program needs root";
  vundo_observe* skeleton = vundo_observe__open_and_load();
  ASSERT_NE(skeleton, nullptr);
  // UDP to 198.51.100.7:1234 and any IPv6 TCP get tags; IPv4 TCP none.
  const Frame udpTag = {0x82, 0x44, 0x03, 0xA1, 0xB2, 0xC3};
  Frame tcpTag(64);
  for (size_t i = 0; i < tcpTag.size(); ++i) tcpTag[i] = static_cast<uint8_t>(0x82 + i);
  DriverMessages::AuthzRules rules{};
  rules.type = DriverMessages::kAuthzRules;
  rules.count = 2;
  rules.entries[0].addressFamily = 2;
  rules.entries[0].protocol = kUdp;
  inet_pton(AF_INET, "198.51.100.7", rules.entries[0].remoteAddress);
  rules.entries[0].remotePort = htons(1234);
  rules.entries[0].tagLength = static_cast<uint32_t>(udpTag.size());
  std::memcpy(rules.entries[0].tag, udpTag.data(), udpTag.size());
  rules.entries[1].addressFamily = 23;
  rules.entries[1].protocol = kTcp;
  rules.entries[1].tagLength = static_cast<uint32_t>(tcpTag.size());
  std::memcpy(rules.entries[1].tag, tcpTag.data(), tcpTag.size());
  const uint32_t key = 0;
  ASSERT_EQ(bpf_map__update_elem(skeleton->maps.authz, &key, sizeof(key), &rules, sizeof(rules),
                                 BPF_ANY),
            0);
  Frame arp(60, 0);
  arp[12] = 0x08, arp[13] = 0x06;
  Frame vlan = Ipv4(kUdp, 8);
  vlan.insert(vlan.begin() + 12, {0x81, 0x00, 0x00, 0x05});
  struct Case {
    const char* name;
    Frame frame;
    Frame tag;  // empty: left as it is
  };
  const Case cases[] = {
      {"IPv4 UDP", Ipv4(kUdp, 33), udpTag},
      {"IPv4 TCP", Ipv4(kTcp, 20), {}},
      {"IPv6 TCP behind extension headers", Ipv6(kTcp, 17), tcpTag},
      {"IPv6 UDP", Ipv6(kUdp, 5), {}},
      {"ARP", arp, {}},
      {"802.1Q", vlan, {}},
  };
  const int program = bpf_program__fd(skeleton->progs.vundo_tag_egress);
  for (const Case& c : cases) {
    MacFrameInfo info;
    // The wire carries valid checksums.
    const Frame frame = MacInject::ParseFrame(c.frame, &info) == STATUS_SUCCESS
                            ? Built(c.frame, info, {})
                            : c.frame;
    const Frame expected = c.tag.empty() ? frame : Built(frame, info, c.tag);
    uint32_t verdict = 0;
    EXPECT_EQ(TestRun(program, frame, &verdict), expected) << c.name;
    // TC_ACT_UNSPEC: the frame goes on to the hook's next filter, and out.
    EXPECT_EQ(static_cast<int32_t>(verdict), -1) << c.name;
  }
  vundo_observe__destroy(skeleton);
}
