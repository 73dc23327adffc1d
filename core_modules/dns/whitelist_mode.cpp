#include "whitelist_mode.h"

#include <utility>

#include "log/LogUtils.h"

namespace korva::dns {

void WhitelistMode::Configure(const WhitelistConfig& config) {
  if (config.staticDomains.empty() && config.dynamicDomains.empty() &&
      config.vnicDnsIp.empty() && config.physicalDnsIp.empty()) {
    KLOG_WARN(
        "WhitelistMode::Configure: all config fields are empty, keep existing whitelist (L1 "
        "fault tolerance)");
    return;
  }
  StaticTable table;
  std::vector<DomainPattern> patterns;
  if (!config.staticDomains.empty()) table = BuildStaticTable(config);
  if (!config.dynamicDomains.empty()) patterns = BuildPatterns(config.dynamicDomains);

  std::lock_guard<std::mutex> lock(m_mutex);
  if (!config.staticDomains.empty()) m_staticWhitelist.swap(table);
  if (!config.dynamicDomains.empty()) m_dynamicWhitelist.swap(patterns);
  if (!config.vnicDnsIp.empty()) m_vnicDnsIp = config.vnicDnsIp;
  if (!config.physicalDnsIp.empty()) {
    m_physicalDnsIp = config.physicalDnsIp;
    m_physicalDnsFamily = kFamilyIpv4;
  }
}

void WhitelistMode::FillStaticWhitelist(const WhitelistConfig& config) {
  StaticTable table = BuildStaticTable(config);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_staticWhitelist.swap(table);
}

void WhitelistMode::FillDynamicWhitelist(const std::vector<std::string>& domains) {
  std::vector<DomainPattern> patterns = BuildPatterns(domains);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dynamicWhitelist.swap(patterns);
}

WhitelistMode::StaticTable WhitelistMode::BuildStaticTable(const WhitelistConfig& config) {
  StaticTable table;
  for (const StaticDomainEntry& entry : config.staticDomains) {
    if (entry.domain.empty()) {
      KLOG_WARN("WhitelistMode::FillStaticWhitelist: skip entry with empty domain");
    } else if (entry.shadowIp.empty()) {
      KLOG_WARN("WhitelistMode::FillStaticWhitelist: skip entry with empty shadowIp");
    } else {
      table[entry.domain] = entry.shadowIp;
    }
  }
  return table;
}

std::vector<DomainPattern> WhitelistMode::BuildPatterns(const std::vector<std::string>& domains) {
  std::vector<DomainPattern> patterns;
  for (const std::string& entry : domains) {
    if (entry.empty()) {
      KLOG_WARN("WhitelistMode::FillDynamicWhitelist: skip entry with empty domain");
      continue;
    }
    std::string error;
    std::optional<DomainPattern> pattern = DomainPattern::Compile(entry, &error);
    if (!pattern) {
      KLOG_ERROR("WhitelistMode::FillDynamicWhitelist: invalid regex for '%s', err=%s",
                 entry.c_str(), error.c_str());
      continue;
    }
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

void WhitelistMode::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_staticWhitelist.clear();
  m_dynamicWhitelist.clear();
  m_vnicDnsIp.clear();
  m_physicalDnsIp.clear();
  m_physicalDnsFamily = kFamilyIpv4;
}

bool WhitelistMode::LookupStatic(const std::string& domain, std::string& shadowIp) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return LookupStaticLocked(domain, shadowIp);
}

bool WhitelistMode::MatchDynamic(const std::string& domain) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return MatchDynamicLocked(domain);
}

bool WhitelistMode::IsWhitelisted(const std::string& domain) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string shadow;
  return LookupStaticLocked(domain, shadow) || MatchDynamicLocked(domain);
}

bool WhitelistMode::LookupStaticLocked(const std::string& domain, std::string& shadowIp) const {
  auto it = m_staticWhitelist.find(domain);
  if (it == m_staticWhitelist.end()) return false;
  shadowIp = it->second;
  return true;
}

bool WhitelistMode::MatchDynamicLocked(const std::string& domain) const {
  const bool hasLineEnd = DomainPattern::HasLineEnd(domain);
  for (const DomainPattern& pattern : m_dynamicWhitelist) {
    if (pattern.Matches(domain, hasLineEnd)) return true;
  }
  return false;
}

RuleResult WhitelistMode::Evaluate(const std::string& domain, const DnsTarget& origDns) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An IPv6 query never counts as addressed to the VNIC DNS, the adapter's
  // own IPv6 server included.
  const bool toVnic = origDns.IsIpv4Address(m_vnicDnsIp);
  if (!toVnic && !origDns.addr.empty()) {
    m_physicalDnsIp = origDns.addr;
    m_physicalDnsFamily = origDns.family;
  }
  std::string shadow;
  const bool whitelisted = LookupStaticLocked(domain, shadow) || MatchDynamicLocked(domain);

  RuleResult result;
  if (whitelisted) {
    if (!toVnic) {
      KLOG_INFO("WhitelistMode::Evaluate: whitelist hit on physical DNS, redirect to VNIC %s",
                m_vnicDnsIp.c_str());
    }
    result.action = FORWARD_VNIC;
    result.targetDns = m_vnicDnsIp;
    result.shadowIp = shadow;
    result.family = kFamilyIpv4;
  } else if (toVnic && !m_physicalDnsIp.empty()) {
    result.action = FORWARD_PHYSICAL;
    result.targetDns = m_physicalDnsIp;
    result.family = m_physicalDnsFamily;
  } else {
    result.action = FORWARD_PHYSICAL;
    result.targetDns = origDns.addr;
    result.family = origDns.family;
  }
  return result;
}

}  // namespace korva::dns
