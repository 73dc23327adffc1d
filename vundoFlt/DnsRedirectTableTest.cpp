#include "vundoFlt/DnsRedirectTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core_modules/dns/wfp_sdk.h"

namespace {

using korva::dns::DnsRedirectArray;

std::vector<uint8_t> Bytes(const DnsRedirectArray& table) {
  std::vector<uint8_t> bytes(sizeof(table));
  std::memcpy(bytes.data(), &table, sizeof(table));
  return bytes;
}

DnsRedirectArray Valid() {
  DnsRedirectArray table{};
  table.v4Count = 2;
  table.v4Entries[0].origPort = htons(53);
  table.v4Entries[0].redirectAddr = htonl(INADDR_LOOPBACK);
  table.v4Entries[0].redirectPort = htons(5353);
  inet_pton(AF_INET, "198.51.100.53", &table.v4Entries[1].origAddr);
  table.v4Entries[1].origPort = htons(53);
  inet_pton(AF_INET, "127.0.0.2", &table.v4Entries[1].redirectAddr);
  table.v4Entries[1].redirectPort = htons(5354);
  table.v6Count = 1;
  table.v6Entries[0].origPort = htons(53);
  table.v6Entries[0].redirectAddr[15] = 1;
  table.v6Entries[0].redirectPort = htons(5353);
  return table;
}

TEST(DnsRedirectTableTest, AValidTableBecomesTheRules) {
  const std::optional<DnsRedirectRules> rules = ParseDnsRedirectTable(Bytes(Valid()));
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->v4.size(), 2u);
  ASSERT_EQ(rules->v6.size(), 1u);
  EXPECT_TRUE(rules->v4[0].any);
  EXPECT_FALSE(rules->v4[1].any);
  EXPECT_EQ(rules->v4[1].addr[0], Valid().v4Entries[1].origAddr);
  EXPECT_EQ(rules->v4[0].port, htons(53));
  EXPECT_EQ(rules->v4[0].redirect_port, htons(5353));
  EXPECT_TRUE(rules->v6[0].any);
  EXPECT_EQ(rules->v6[0].redirect_addr[3], htonl(1));

  const std::optional<DnsRedirectRules> none = ParseDnsRedirectTable(Bytes(DnsRedirectArray{}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->v4.empty() && none->v6.empty());
}

TEST(DnsRedirectTableTest, BadTablesAreRefused) {
  const struct {
    const char* name;
    std::function<void(DnsRedirectArray*)> spoil;
  } cases[] = {
      {"33 IPv4 entries", [](DnsRedirectArray* t) { t->v4Count = 33; }},
      {"33 IPv6 entries", [](DnsRedirectArray* t) { t->v6Count = 33; }},
      {"an IPv4 target off the machine",
       [](DnsRedirectArray* t) { inet_pton(AF_INET, "192.0.2.1", &t->v4Entries[1].redirectAddr); }},
      {"an IPv6 target off the machine",
       [](DnsRedirectArray* t) { t->v6Entries[0].redirectAddr[0] = 0x20; }},
      {"an IPv4 target of 0.0.0.0", [](DnsRedirectArray* t) { t->v4Entries[0].redirectAddr = 0; }},
  };
  for (const auto& c : cases) {
    DnsRedirectArray table = Valid();
    c.spoil(&table);
    EXPECT_FALSE(ParseDnsRedirectTable(Bytes(table))) << c.name;
  }
  std::vector<uint8_t> bytes = Bytes(Valid());
  bytes.pop_back();
  EXPECT_FALSE(ParseDnsRedirectTable(bytes));
  bytes.push_back(0);
  bytes.push_back(0);
  EXPECT_FALSE(ParseDnsRedirectTable(bytes));
}

}  // namespace
