// Shared by the rule tests: readable verdicts and the base configuration.
#pragma once

#include <ostream>

#include "rule_types.h"

namespace korva::dns {

inline void PrintTo(const RuleResult& r, std::ostream* os) {
  *os << "{action=" << r.action << " target=" << r.targetDns << " shadow=" << r.shadowIp
      << " family=" << r.family << "}";
}

inline constexpr const char* kVnic = "10.0.0.53";
inline constexpr const char* kPhysical = "192.168.1.1";
inline constexpr const char* kShadow = "198.18.0.1";

// Static app.corp.lan, pattern *.corp.lan, both addresses.
inline WhitelistConfig BaseConfig() {
  return {{{"app.corp.lan", kShadow}}, {"*.corp.lan"}, kVnic, kPhysical};
}

inline RuleResult Verdict(RuleAction action, const std::string& target,
                          const std::string& shadow = "", int32_t family = kFamilyIpv4) {
  return {action, target, shadow, family};
}

}  // namespace korva::dns
