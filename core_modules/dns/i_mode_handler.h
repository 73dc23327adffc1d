// A mode of the rule engine: decides where one DNS query goes.
#pragma once

#include <string>

#include "dns_target.h"
#include "rule_types.h"

namespace korva::dns {

class IModeHandler {
 public:
  virtual ~IModeHandler() = default;
  virtual RuleResult Evaluate(const std::string& domain, const DnsTarget& origDns) = 0;
  virtual void Configure(const WhitelistConfig& config) = 0;
  virtual std::string GetModeName() const = 0;
};

}  // namespace korva::dns
