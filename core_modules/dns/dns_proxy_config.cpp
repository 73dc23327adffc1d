#include "dns_proxy_config.h"

#include <arpa/inet.h>

#include <memory>
#include <regex>

#include "common/IpUtils.h"
#include "log/LogUtils.h"
#include "platform/LogText.h"

namespace korva::dns {

namespace {

bool Parse(const char* data, uint32_t length, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(data, data + length, value, nullptr);
}

struct DomainPatterns {
  std::regex wildcard{
      R"(^\*?\.[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?(\.[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?)*$)",
      std::regex::ECMAScript};
  std::regex plain{
      R"(^[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?(\.[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?)*$)",
      std::regex::ECMAScript};
};

// Compiled once, on first use, and only read afterwards.
const DomainPatterns& Patterns() {
  static const DomainPatterns patterns;
  return patterns;
}

// A member as text: empty for null, and for objects and arrays, which
// have none (such an element is passed over as invalid).
std::string AsText(const Json::Value& value) {
  if (value.isNull() || value.isObject() || value.isArray()) return "";
  return value.asString();
}

}  // namespace

bool DnsProxyConfig::IsEmptyOrLogoutEvent(const Payload& payload) {
  if (!payload || payload->GetData() == nullptr || payload->GetDataLength() == 0) return true;
  Json::Value root;
  if (!Parse(payload->GetData(), payload->GetDataLength(), &root)) return true;
  if (!root.isObject() || !root.isMember("resolve_domains")) return true;
  const Json::Value& domains = root["resolve_domains"];
  return !domains.isArray() || domains.empty();
}

bool DnsProxyConfig::ParseEventJson(const Payload& payload, Json::Value* value) {
  if (!payload || payload->GetData() == nullptr || payload->GetDataLength() == 0) return false;
  KLOG_INFO("ParseEventJson: raw json=%s",
            LogText::Escaped(std::string_view(payload->GetData(), payload->GetDataLength())).c_str());
  return Parse(payload->GetData(), payload->GetDataLength(), value);
}

void DnsProxyConfig::ExtractResolveDomains(const Json::Value& document,
                                           std::vector<std::string>* domains) {
  if (!document.isObject() || !document.isMember("resolve_domains")) return;
  const Json::Value& list = document["resolve_domains"];
  if (!list.isArray()) return;
  for (const Json::Value& entry : list) {
    if (!entry.isString()) continue;
    const std::string domain = entry.asString();
    if (IsValidDomain(domain)) {
      domains->push_back(AsciiLower(domain));
    } else {
      KLOG_WARN("ExtractResolveDomains: invalid domain format, skip: %s",
                LogText::Escaped(domain).c_str());
    }
  }
}

std::string DnsProxyConfig::ExtractDnsServerIpv4(const Json::Value& document) {
  if (!document.isObject() || !document.isMember("dns_server_ipv4") ||
      !document["dns_server_ipv4"].isString()) {
    KLOG_WARN("ExtractDnsServerIpv4: dns_server_ipv4 field missing, logged as warning");
    return "";
  }
  std::string address = document["dns_server_ipv4"].asString();
  const size_t colon = address.rfind(':');
  if (colon != std::string::npos) address.resize(colon);
  if (IpUtils::IsValidIpv4(address)) return address;
  KLOG_WARN("ExtractDnsServerIpv4: invalid dns_server_ipv4 format, ignore: %s", address.c_str());
  return "";
}

std::string DnsProxyConfig::ExtractDnsServerIpv6(const Json::Value& document) {
  if (!document.isObject() || !document.isMember("dns_server_ipv6") ||
      !document["dns_server_ipv6"].isString()) {
    KLOG_WARN("ExtractDnsServerIpv6: dns_server_ipv6 field missing, logged as warning");
    return "";
  }
  const std::string address = document["dns_server_ipv6"].asString();
  if (IsValidIpv6(address)) return address;
  KLOG_WARN("ExtractDnsServerIpv6: invalid dns_server_ipv6 format, ignore: %s", address.c_str());
  return "";
}

void DnsProxyConfig::ExtractStaticDomains(const Json::Value& document,
                                          std::vector<StaticDomainEntry>* domains) {
  if (!document.isObject() || !document.isMember("static_domains")) return;
  const Json::Value& list = document["static_domains"];
  if (!list.isArray()) return;
  for (const Json::Value& entry : list) {
    if (!entry.isObject()) continue;
    const std::string domain = AsText(entry["domain"]);
    const std::string shadowIp = AsText(entry["shadow_ip"]);
    if (!domain.empty() && !shadowIp.empty()) {
      domains->push_back({AsciiLower(domain), shadowIp});
    } else {
      KLOG_WARN("ExtractStaticDomains: skip invalid entry, domain=%s, shadow_ip=%s",
                LogText::Escaped(domain).c_str(), LogText::Escaped(shadowIp).c_str());
    }
  }
}

bool DnsProxyConfig::IsValidDomain(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  const DomainPatterns& patterns = Patterns();
  if (text.size() >= 2 && text[0] == '*' && text[1] == '.') {
    return std::regex_match(text, patterns.wildcard);
  }
  return std::regex_match(text, patterns.plain);
}

bool DnsProxyConfig::IsValidIpv6(const std::string& text) {
  if (text.empty()) return false;
  in6_addr address;
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace korva::dns
