// Fuzz target of the configuration event's readers: any bytes as the
// event's data go through every extraction. The sanitizers report any stray
// read; every domain handed on is valid and has no upper-case ASCII letter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DnsFuzzChecks.h"
#include "dns_proxy_config.h"
#include "korva/sdk/KoPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korva::dns::SilenceLogsForFuzzing();
  using korva::dns::DnsProxyConfig;
  korva::KoObjectPtr<korva::KoPayload> filled(korva::KoPayload::Create());
  if (!filled) return 0;
  filled->SetData("dns", data, static_cast<uint32_t>(size));
  const korva::KoObjectPtr<korva::IKoPayload> payload(filled.Get());
  DnsProxyConfig::IsEmptyOrLogoutEvent(payload);
  Json::Value document;
  if (!DnsProxyConfig::ParseEventJson(payload, &document)) return 0;
  std::vector<std::string> domains;
  DnsProxyConfig::ExtractResolveDomains(document, &domains);
  for (const std::string& domain : domains) {
    if (!DnsProxyConfig::IsValidDomain(domain)) std::abort();
    korva::dns::AbortOnUpperCase(domain);
  }
  DnsProxyConfig::ExtractDnsServerIpv4(document);
  DnsProxyConfig::ExtractDnsServerIpv6(document);
  std::vector<korva::dns::StaticDomainEntry> statics;
  DnsProxyConfig::ExtractStaticDomains(document, &statics);
  for (const auto& entry : statics) korva::dns::AbortOnUpperCase(entry.domain);
  return 0;
}
