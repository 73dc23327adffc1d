#include "rule_engine.h"

#include "log/LogUtils.h"
#include "platform/LogText.h"

namespace korva::dns {

RuleEngine::~RuleEngine() { Reset(); }

void RuleEngine::Activate() { m_modeHandler = &m_whitelist; }

void RuleEngine::Reset() {
  m_modeHandler = nullptr;
  m_whitelist.Clear();
}

void RuleEngine::SetWhitelist(const std::vector<StaticDomainEntry>& staticDomains,
                              const std::vector<std::string>& dynamicDomains,
                              const std::string& vnicDnsIp, const std::string& physicalDnsIp) {
  if (staticDomains.empty() && dynamicDomains.empty()) {
    KLOG_WARN(
        "SetWhitelist: both static and dynamic domains are empty, keep existing whitelist "
        "config (L1 fault tolerance)");
    return;
  }
  KLOG_INFO("SetWhitelist: static=%zu, dynamic=%zu, vnicDnsIp=%s, physicalDnsIp=%s",
            staticDomains.size(), dynamicDomains.size(), vnicDnsIp.c_str(),
            physicalDnsIp.c_str());
  for (const StaticDomainEntry& entry : staticDomains) {
    KLOG_INFO("  static: domain=%s, shadow_ip=%s", LogText::Escaped(entry.domain).c_str(),
              LogText::Escaped(entry.shadowIp).c_str());
  }
  for (const std::string& domain : dynamicDomains) {
    KLOG_INFO("  dynamic: domain=%s", LogText::Escaped(domain).c_str());
  }
  m_staticDomains = staticDomains;
  m_dynamicDomains = dynamicDomains;
  if (m_modeHandler == nullptr) {
    KLOG_WARN("SetWhitelist: m_modeHandler is null, engine not initialized");
    return;
  }
  m_modeHandler->Configure({staticDomains, dynamicDomains, vnicDnsIp, physicalDnsIp});
}

RuleResult RuleEngine::Evaluate(const std::string& domain, const DnsTarget& origDns) {
  if (m_modeHandler != nullptr) return m_modeHandler->Evaluate(domain, origDns);
  RuleResult result;
  result.action = FORWARD_PHYSICAL;
  result.targetDns = origDns.addr;
  result.family = kFamilyIpv4;
  return result;
}

void RuleEngine::SetMode(RuleMode mode, const WhitelistConfig& config) {
  if (mode != WHITELIST) {
    KLOG_WARN("SetMode: unsupported mode=%d, only WHITELIST is supported, ignored",
              static_cast<int>(mode));
    return;
  }
  if (m_modeHandler != nullptr) m_modeHandler->Configure(config);
}

void RuleEngine::GetWhitelist(std::vector<StaticDomainEntry>& outStatic,
                              std::vector<std::string>& outDynamic) const {
  outStatic = m_staticDomains;
  outDynamic = m_dynamicDomains;
}

}  // namespace korva::dns
