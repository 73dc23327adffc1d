// The records that pass between the rule engine, its mode handler and the
// DNS proxy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dns_target.h"

namespace korva::dns {

enum RuleMode : int32_t {
  WHITELIST = 0,
};

enum RuleAction : int32_t {
  FORWARD_VNIC = 0,      // whitelisted: to the virtual adapter's DNS server
  FORWARD_PHYSICAL = 1,  // not whitelisted: to a physical or the addressed server
  DROP = 2,              // refused; the client gets no answer
};

struct RuleResult {
  RuleAction action = FORWARD_PHYSICAL;
  std::string targetDns;
  std::string shadowIp;  // only for a static whitelist hit
  int32_t family = kFamilyIpv4;

  friend bool operator==(const RuleResult&, const RuleResult&) = default;
};

struct StaticDomainEntry {
  std::string domain;
  std::string shadowIp;

  friend bool operator==(const StaticDomainEntry&, const StaticDomainEntry&) = default;
};

struct WhitelistConfig {
  std::vector<StaticDomainEntry> staticDomains;
  std::vector<std::string> dynamicDomains;
  std::string vnicDnsIp;
  std::string physicalDnsIp;
};

}  // namespace korva::dns
