// The DNS proxy's configuration event: telling a configuration from an
// empty or logout event, and reading its four values (dynamic domains, the
// VNIC DNS server's IPv4 and IPv6 addresses, static domains). A rejected
// value is dropped with a warning; the rest of the document still counts.
//
// Domain names are case-insensitive, so every domain handed on has its
// ASCII letters lower-cased: the rule engine then decides the same route
// for "Intranet.Corp.test" as for "intranet.corp.test".
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "ascii_lower.h"
#include "korva/sdk/IKoPayload.h"
#include "korva/sdk/KoObjectPtr.h"
#include "rule_types.h"

namespace korva::dns {

class DnsProxyConfig {
 public:
  using Payload = KoObjectPtr<IKoPayload>;

  // True when the payload carries no configuration: no data, not JSON, or
  // no non-empty `resolve_domains` array in a root object.
  static bool IsEmptyOrLogoutEvent(const Payload& payload);
  static bool ParseEventJson(const Payload& payload, Json::Value* value);
  static void ExtractResolveDomains(const Json::Value& document, std::vector<std::string>* domains);
  // The address before the last ":", or empty text.
  static std::string ExtractDnsServerIpv4(const Json::Value& document);
  static std::string ExtractDnsServerIpv6(const Json::Value& document);
  static void ExtractStaticDomains(const Json::Value& document,
                                   std::vector<StaticDomainEntry>* domains);
  static bool IsValidDomain(const std::string& text);
  static bool IsValidIpv6(const std::string& text);
};

}  // namespace korva::dns
