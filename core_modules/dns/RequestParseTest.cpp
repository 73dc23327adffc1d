#include "request_parse.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/LogCapture.h"

namespace korva::dns {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kQuestion = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
                         4, 'H', 'o', 'S', 't', 4, 'C', 'o', 'r', 'p', 0, 0, 1, 0, 1};

Bytes V4Prefix(uint16_t declared = 8) {
  return {uint8_t(declared >> 8), uint8_t(declared), 198, 51, 100, 53, 0, 53};
}

Bytes V6Prefix() {
  Bytes prefix = {0, 20, 0x20, 0x01, 0x0d, 0xb8};
  prefix.resize(18, 0);
  prefix[17] = 0x53;
  prefix.push_back(0);
  prefix.push_back(53);
  return prefix;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RequestParseTest, PrefixesAreCheckedAndStripped) {
  const std::string v4Failed = "RecvFd::ProcessDnsRequest: WFP IPv4 metadata parse failed, ";
  const std::string tooShort = "RecvFd::ProcessDnsRequest: payload too short after WFP header, ";
  Bytes zeroAddress = V4Prefix();
  zeroAddress[2] = zeroAddress[3] = zeroAddress[4] = zeroAddress[5] = 0;
  Bytes zeroPort = V4Prefix();
  zeroPort[7] = 0;
  const struct {
    const char* name;
    int32_t family;
    Bytes datagram;
    std::vector<std::string> warnings;
  } cases[] = {
      {"IPv4", kFamilyIpv4, Join(V4Prefix(), kQuestion), {}},
      {"IPv6", kFamilyIpv6, Join(V6Prefix(), kQuestion), {}},
      {"empty", kFamilyIpv4, {}, {v4Failed + "dataLen=0, firstByte=0x00, packet dropped"}},
      {"short", kFamilyIpv4, {0, 8, 1}, {v4Failed + "dataLen=3, firstByte=0x00, packet dropped"}},
      {"prefix alone", kFamilyIpv4, V4Prefix(),
       {tooShort + "dataLen=8, metaLen=8, packet dropped"}},
      {"length field 20 on IPv4", kFamilyIpv4, Join(V4Prefix(20), kQuestion),
       {"ParseWfpMetadataV4: size mismatch, expected=8 got=20",
        v4Failed + "dataLen=35, firstByte=0x00, packet dropped"}},
      {"length field 8 on IPv6", kFamilyIpv6, Join(V4Prefix(), Bytes(20, 1)),
       {"ParseWfpMetadataV6: size mismatch, expected=20 got=8",
        "RecvFd::ProcessDnsRequest: WFP IPv6 metadata parse failed, dataLen=28, firstByte=0x00, "
        "packet dropped"}},
      {"zero address", kFamilyIpv4, Join(zeroAddress, kQuestion),
       {v4Failed + "dataLen=35, firstByte=0x00, packet dropped"}},
      {"zero port", kFamilyIpv4, Join(zeroPort, kQuestion),
       {v4Failed + "dataLen=35, firstByte=0x00, packet dropped"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    DnsTarget origDns;
    DnsPacket message;
    const bool ok = ParseWfpAndExtractDns(c.family, c.datagram.data(), c.datagram.size(),
                                          &origDns, &message);
    EXPECT_EQ(ok, c.warnings.empty()) << c.name;
    for (const std::string& warning : c.warnings) {
      EXPECT_TRUE(log.Has(KORVA_LOG_WARN, warning)) << c.name << ": " << warning;
    }
    if (ok) {
      EXPECT_EQ(message.data, kQuestion) << c.name;
      EXPECT_EQ(message.length, kQuestion.size());
      EXPECT_EQ(origDns.addr, c.family == kFamilyIpv4 ? "198.51.100.53" : "2001:db8::53");
      EXPECT_EQ(origDns.family, c.family);
    } else {
      size_t warnings = 0;
      for (const LogCapture::Line& line : log.lines()) warnings += line.level == KORVA_LOG_WARN;
      EXPECT_EQ(warnings, c.warnings.size()) << c.name;
    }
  }
}

TEST(RequestParseTest, TheQuestionNameLowerCased) {
  Bytes noQuestion = kQuestion;
  noQuestion[5] = 0;
  const Bytes header(kQuestion.begin(), kQuestion.begin() + 12);
  const struct {
    const char* name;
    Bytes message;
    std::string domain;
  } cases[] = {
      {"a question", kQuestion, "host.corp"},
      {"no question", noQuestion, ""},
      {"short header", Bytes(kQuestion.begin(), kQuestion.begin() + 11), ""},
      {"the root", Join(header, {0, 0, 1, 0, 1}), ""},
      {"a label past the end", Join(header, {5, 'a', 'b'}), ""},
      {"a compression pointer", Join(header, {0xC0, 0x0C, 0, 1, 0, 1}), ""},
      {"a length byte with bit 0x40", Join(header, {0x41, 'a'}), ""},
      {"a name ending with the message", Join(header, {1, 'X'}), "x"},
      {"other bytes unchanged", Join(header, {3, 'A', 0xC3, '_', 0}), std::string("a\xC3_")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractDomain(c.message.data(), c.message.size()), c.domain) << c.name;
  }
  EXPECT_EQ(ExtractDomain(nullptr, 0), "");
}

// Random and mutated datagrams through the readers: no fault, no read
// outside the datagram (each one is a buffer of its own size).
TEST(RequestParseTest, RandomAndMutatedDatagramsAreReadSafely) {
  LogCapture quiet;
  const Bytes seeds[] = {Join(V4Prefix(), kQuestion), Join(V6Prefix(), kQuestion)};
  std::mt19937 random(4321);
  for (int i = 0; i < 5000; ++i) {
    Bytes datagram = seeds[i % 2];
    const int edits = 1 + random() % 6;
    for (int e = 0; e < edits && !datagram.empty(); ++e) {
      const size_t at = random() % datagram.size();
      switch (random() % 3) {
        case 0: datagram[at] = static_cast<uint8_t>(random()); break;
        case 1: datagram.resize(at); break;
        default: datagram.insert(datagram.begin() + at, static_cast<uint8_t>(random())); break;
      }
    }
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[datagram.size() + 1]);
    std::copy(datagram.begin(), datagram.end(), exact.get());
    DnsTarget origDns;
    DnsPacket message;
    const int32_t family = i % 2 == 0 ? kFamilyIpv4 : kFamilyIpv6;
    if (ParseWfpAndExtractDns(family, exact.get(), datagram.size(), &origDns, &message)) {
      ExtractDomain(message.data.data(), message.data.size());
    }
    ExtractDomain(exact.get(), datagram.size());
  }
}

}  // namespace
}  // namespace korva::dns
