// The DNS proxy's policy point: decides for each intercepted query which
// DNS server receives it, through its active mode handler. The one mode is
// the whitelist, held by value and switched on and off with the proxy.
//
// `Activate` and `Reset` are called only while the proxy's loop thread is
// not running; `Evaluate` (loop thread) and `SetWhitelist` (worker thread)
// may overlap, and the handler serialises them.
#pragma once

#include <string>
#include <vector>

#include "i_mode_handler.h"
#include "whitelist_mode.h"

namespace korva::dns {

class RuleEngine {
 public:
  RuleEngine() = default;
  ~RuleEngine();
  RuleEngine(const RuleEngine&) = delete;
  RuleEngine& operator=(const RuleEngine&) = delete;

  void Activate();
  // Inactive again, with the handler's tables and addresses emptied.
  void Reset();

  // Stores the lists and configures the active handler. Both lists empty
  // keeps everything as it is.
  void SetWhitelist(const std::vector<StaticDomainEntry>& staticDomains,
                    const std::vector<std::string>& dynamicDomains, const std::string& vnicDnsIp,
                    const std::string& physicalDnsIp);

  // Without an active handler: forward to the addressed server, family 2.
  RuleResult Evaluate(const std::string& domain, const DnsTarget& origDns);

  void SetMode(RuleMode mode, const WhitelistConfig& config);
  void GetWhitelist(std::vector<StaticDomainEntry>& outStatic,
                    std::vector<std::string>& outDynamic) const;
  std::vector<std::string> GetSupportedModes() const { return {"WHITELIST"}; }

 private:
  IModeHandler* m_modeHandler = nullptr;
  WhitelistMode m_whitelist;
  std::vector<StaticDomainEntry> m_staticDomains;
  std::vector<std::string> m_dynamicDomains;
};

}  // namespace korva::dns
