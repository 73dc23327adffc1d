#include "vundoFlt/DnsRedirectTable.h"

#include <arpa/inet.h>

#include <cstring>

#include "core_modules/dns/wfp_sdk.h"

namespace {

using korva::dns::DnsRedirectArray;
using korva::dns::kDnsRedirectMaxEntries;

bool IsLoopbackV6(const uint8_t address[16]) {
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(address, kLoopback, 16) == 0;
}

bool IsZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<DnsRedirectRules> ParseDnsRedirectTable(const std::vector<uint8_t>& input) {
  DnsRedirectArray table;
  if (input.size() != sizeof(table)) return std::nullopt;
  std::memcpy(&table, input.data(), sizeof(table));
  if (table.v4Count > kDnsRedirectMaxEntries || table.v6Count > kDnsRedirectMaxEntries) {
    return std::nullopt;
  }
  DnsRedirectRules rules;
  for (uint32_t i = 0; i < table.v4Count; ++i) {
    const auto& entry = table.v4Entries[i];
    if ((ntohl(entry.redirectAddr) >> 24) != 127) return std::nullopt;
    vundo_dns_rule rule{};
    rule.addr[0] = entry.origAddr;
    rule.any = entry.origAddr == 0;
    rule.port = entry.origPort;
    rule.redirect_addr[0] = entry.redirectAddr;
    rule.redirect_port = entry.redirectPort;
    rules.v4.push_back(rule);
  }
  for (uint32_t i = 0; i < table.v6Count; ++i) {
    const auto& entry = table.v6Entries[i];
    if (!IsLoopbackV6(entry.redirectAddr)) return std::nullopt;
    vundo_dns_rule rule{};
    std::memcpy(rule.addr, entry.origAddr, 16);
    rule.any = IsZero(entry.origAddr, 16);
    rule.port = entry.origPort;
    std::memcpy(rule.redirect_addr, entry.redirectAddr, 16);
    rule.redirect_port = entry.redirectPort;
    rules.v6.push_back(rule);
  }
  return rules;
}
