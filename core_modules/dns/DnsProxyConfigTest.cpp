#include "dns_proxy_config.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "korva/sdk/KoPayload.h"
#include "support/LogCapture.h"

namespace korva::dns {
namespace {

KoObjectPtr<IKoPayload> PayloadOf(const std::string& text) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  payload->SetData("ztna", text.data(), static_cast<uint32_t>(text.size()));
  return KoObjectPtr<IKoPayload>(payload.Get());
}

Json::Value Document(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(DnsProxyConfig::ParseEventJson(PayloadOf(text), &value)) << text;
  return value;
}

TEST(DnsProxyConfigTest, EmptyOrLogoutEvents) {
  const struct {
    std::string payload;
    bool empty;
  } cases[] = {
      {"", true},
      {"not json", true},
      {"[1]", true},
      {"{}", true},
      {R"({"resolve_domains": "a.test"})", true},
      {R"({"resolve_domains": []})", true},
      {R"({"Resolve_domains": ["a.test"]})", true},
      {R"({"resolve_domains": [5]})", false},
      {R"({"resolve_domains": ["a.test"]})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DnsProxyConfig::IsEmptyOrLogoutEvent(PayloadOf(c.payload)), c.empty) << c.payload;
  }
  EXPECT_TRUE(DnsProxyConfig::IsEmptyOrLogoutEvent(KoObjectPtr<IKoPayload>()));
}

TEST(DnsProxyConfigTest, ResolveDomainsAreCheckedAndLowerCased) {
  const std::string label63(63, 'a');
  const struct {
    std::string domain;
    bool kept;
  } cases[] = {
      {"a", true},
      {"*.a", true},
      {"host.corp.test", true},
      {"Intranet.Corp.test", true},
      {"10.0.0.1", true},
      {label63 + ".test", true},
      {label63 + "a.test", false},
      {std::string(254, 'a'), false},
      {"*", false},
      {"*.", false},
      {"a..b", false},
      {"-a.b", false},
      {"a-.b", false},
      {"a_b", false},
      {"a.b.", false},
      {"a.*.b", false},
      {"*a.b", false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    std::vector<std::string> domains;
    Json::Value document;
    document["resolve_domains"].append(c.domain);
    document["resolve_domains"].append(5);
    DnsProxyConfig::ExtractResolveDomains(document, &domains);
    if (c.kept) {
      ASSERT_EQ(domains.size(), 1u) << c.domain;
      EXPECT_EQ(domains[0], AsciiLower(c.domain));
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_TRUE(domains.empty()) << c.domain;
      EXPECT_TRUE(log.Has(KORVA_LOG_WARN,
                          "ExtractResolveDomains: invalid domain format, skip: " + c.domain));
    }
  }
  EXPECT_EQ(AsciiLower("Intranet.Corp.test"), "intranet.corp.test");
}

TEST(DnsProxyConfigTest, ServerAddresses) {
  const struct {
    std::string json;
    std::string v4, v6;
    std::string warning;
  } cases[] = {
      {R"({"dns_server_ipv4": "10.0.0.53:53", "dns_server_ipv6": "fd00::53"})", "10.0.0.53",
       "fd00::53", ""},
      {R"({"dns_server_ipv4": "10.0.0.053"})", "", "",
       "ExtractDnsServerIpv4: invalid dns_server_ipv4 format, ignore: 10.0.0.053"},
      {R"({"dns_server_ipv4": "256.1.1.1"})", "", "",
       "ExtractDnsServerIpv4: invalid dns_server_ipv4 format, ignore: 256.1.1.1"},
      {R"({"dns_server_ipv4": "10.0.0"})", "", "",
       "ExtractDnsServerIpv4: invalid dns_server_ipv4 format, ignore: 10.0.0"},
      {R"({"dns_server_ipv4": "::1"})", "", "",
       "ExtractDnsServerIpv4: invalid dns_server_ipv4 format, ignore: :"},
      {R"({"dns_server_ipv4": 5})", "", "",
       "ExtractDnsServerIpv4: dns_server_ipv4 field missing, logged as warning"},
      {R"({"dns_server_ipv6": "[fd00::53]"})", "", "",
       "ExtractDnsServerIpv6: invalid dns_server_ipv6 format, ignore: [fd00::53]"},
      {R"({"dns_server_ipv6": ""})", "", "",
       "ExtractDnsServerIpv6: invalid dns_server_ipv6 format, ignore: "},
      {R"({})", "", "", "ExtractDnsServerIpv6: dns_server_ipv6 field missing, logged as warning"},
  };
  for (const auto& c : cases) {
    const Json::Value document = Document(c.json);
    LogCapture log;
    EXPECT_EQ(DnsProxyConfig::ExtractDnsServerIpv4(document), c.v4) << c.json;
    EXPECT_EQ(DnsProxyConfig::ExtractDnsServerIpv6(document), c.v6) << c.json;
    if (!c.warning.empty()) {
      EXPECT_TRUE(log.Has(KORVA_LOG_WARN, c.warning)) << c.json;
    }
  }
}

TEST(DnsProxyConfigTest, StaticDomains) {
  const Json::Value document = Document(R"({"static_domains": [
      {"domain": "App.Corp.test", "shadow_ip": "100.64.0.1"},
      {"domain": "", "shadow_ip": "100.64.0.2"},
      {"domain": "b.test"},
      "not an object",
      {"domain": {"x": 1}, "shadow_ip": "100.64.0.3"},
      {"domain": "c.test", "shadow_ip": "no address", "other": 1}]})");
  LogCapture log;
  std::vector<StaticDomainEntry> domains;
  DnsProxyConfig::ExtractStaticDomains(document, &domains);
  const std::vector<StaticDomainEntry> expected = {{"app.corp.test", "100.64.0.1"},
                                                   {"c.test", "no address"}};
  EXPECT_EQ(domains, expected);
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN,
                      "ExtractStaticDomains: skip invalid entry, domain=, shadow_ip=100.64.0.2"));
  EXPECT_TRUE(
      log.Has(KORVA_LOG_WARN, "ExtractStaticDomains: skip invalid entry, domain=b.test, shadow_ip="));
  EXPECT_EQ(log.lines().size(), 3u);
}

// Random and mutated documents through every reader: no fault (the
// sanitizer builds watch memory), and every kept domain is valid.
TEST(DnsProxyConfigTest, RandomAndMutatedDocumentsAreReadSafely) {
  LogCapture quiet;
  const std::string seeds[] = {
      R"({"resolve_domains": ["*.corp.test", "A.b"], "dns_server_ipv4": "10.0.0.53:53",
          "dns_server_ipv6": "fd00::53", "static_domains": [{"domain": "x", "shadow_ip": "1"}]})",
      R"({"resolve_domains": [1, null, {}], "static_domains": [[], 3, {"domain": 1.5,
          "shadow_ip": true}]})"};
  const char alphabet[] = "{}[]\",:.*-_aZ09 \\u\x01\xff";
  std::mt19937 random(1234);
  for (int i = 0; i < 4000; ++i) {
    std::string text = seeds[i % 2];
    const int edits = 1 + random() % 8;
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % (sizeof(alphabet) - 1)]; break;
        case 1: text.erase(at, 1 + random() % 4); break;
        default: text.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]); break;
      }
    }
    const KoObjectPtr<IKoPayload> payload = PayloadOf(text);
    DnsProxyConfig::IsEmptyOrLogoutEvent(payload);
    Json::Value document;
    if (!DnsProxyConfig::ParseEventJson(payload, &document)) continue;
    std::vector<std::string> domains;
    DnsProxyConfig::ExtractResolveDomains(document, &domains);
    for (const std::string& domain : domains) EXPECT_TRUE(DnsProxyConfig::IsValidDomain(domain));
    DnsProxyConfig::ExtractDnsServerIpv4(document);
    DnsProxyConfig::ExtractDnsServerIpv6(document);
    std::vector<StaticDomainEntry> statics;
    DnsProxyConfig::ExtractStaticDomains(document, &statics);
  }
}

}  // namespace
}  // namespace korva::dns
