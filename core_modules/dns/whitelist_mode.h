// The whitelist mode of the rule engine: whitelisted names go to the
// virtual adapter's DNS server (the VNIC DNS), all others to the server the
// client addressed, or to the physical DNS server when the client addressed
// the VNIC DNS. The physical server is also learned from the traffic.
//
// `Configure` runs on the proxy module's worker thread while `Evaluate`
// runs on the event-loop thread; one mutex guards the tables and the
// addresses. New tables are built without it, and a configuration's parts
// are swapped in together under it, so every query sees the old
// configuration or the new one.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain_pattern.h"
#include "i_mode_handler.h"

namespace korva::dns {

class WhitelistMode : public IModeHandler {
 public:
  WhitelistMode() = default;
  ~WhitelistMode() override = default;
  WhitelistMode(const WhitelistMode&) = delete;
  WhitelistMode& operator=(const WhitelistMode&) = delete;

  RuleResult Evaluate(const std::string& domain, const DnsTarget& origDns) override;
  // Applies each non-empty part of the configuration; an empty part keeps
  // what is in force.
  void Configure(const WhitelistConfig& config) override;
  std::string GetModeName() const override { return "WHITELIST"; }

  // Empties both tables and both addresses.
  void Clear();

  void FillStaticWhitelist(const WhitelistConfig& config);
  void FillDynamicWhitelist(const std::vector<std::string>& domains);
  bool LookupStatic(const std::string& domain, std::string& shadowIp) const;
  bool MatchDynamic(const std::string& domain) const;
  bool IsWhitelisted(const std::string& domain) const;

  static std::string DomainToRegex(const std::string& entry) {
    return DomainPattern::ToRegex(entry);
  }

 private:
  using StaticTable = std::unordered_map<std::string, std::string>;
  static StaticTable BuildStaticTable(const WhitelistConfig& config);
  static std::vector<DomainPattern> BuildPatterns(const std::vector<std::string>& domains);
  bool LookupStaticLocked(const std::string& domain, std::string& shadowIp) const;
  bool MatchDynamicLocked(const std::string& domain) const;

  StaticTable m_staticWhitelist;
  std::vector<DomainPattern> m_dynamicWhitelist;
  std::string m_vnicDnsIp;
  std::string m_physicalDnsIp;
  // The family the physical server was learned with: 2 from `Configure`,
  // the query's own family when learned from traffic, so that a server
  // learned over IPv6 is handed to the sender as IPv6.
  int32_t m_physicalDnsFamily = kFamilyIpv4;
  mutable std::mutex m_mutex;
};

}  // namespace korva::dns
