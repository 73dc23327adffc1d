#include "dns_proxy.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

#include "dns_proxy_config.h"
#include "log/LogUtils.h"
#include "platform/LogText.h"
#include "physical_dns.h"
#include "wfp_sdk.h"

namespace korva::dns {
namespace {

constexpr uint16_t kDnsPort = 53;

bool IsDigitsAndDots(const std::string& text) {
  return text.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

DnsProxy::~DnsProxy() {
  if (m_recvFd || m_sendFd || m_ruleEngine) OnUnload();
  m_uvLoop.reset();
}

int32_t DnsProxy::OnInit(const char*) {
  m_recvFd.reset(new (std::nothrow) RecvFd());
  m_sendFd.reset(new (std::nothrow) SendFd());
  m_ruleEngine.reset(new (std::nothrow) RuleEngine());
  if (!m_recvFd) {
    KLOG_ERROR("OnInit: RecvFd create failed, out of memory");
  } else if (!m_sendFd) {
    KLOG_ERROR("OnInit: SendFd create failed, out of memory");
  } else if (!m_ruleEngine) {
    KLOG_ERROR("OnInit: RuleEngine create failed, out of memory");
  } else {
    KLOG_INFO("OnInit: DNS-Proxy sub-modules created successfully");
    return 0;
  }
  m_ruleEngine.reset();
  m_sendFd.reset();
  m_recvFd.reset();
  return 1;
}

void DnsProxy::OnRun() {
  KLOG_INFO("OnRun: DNS-Proxy module running, waiting for event-driven processing");
}

int32_t DnsProxy::OnUnload() {
  StopProxy();
  m_ruleEngine.reset();
  m_sendFd.reset();
  m_recvFd.reset();
  KLOG_INFO("OnUnload: DNS-Proxy sub-module resources released");
  return 0;
}

int32_t DnsProxy::HandleEvent(const char*, KoObjectPtr<IKoPayload>& payload) {
  if (!payload) return 0;
  KLOG_INFO("HandleEvent: received event %s", payload->GetMsgId());
  Json::Value document;
  if (payload->GetData() == nullptr || payload->GetDataLength() == 0 ||
      DnsProxyConfig::IsEmptyOrLogoutEvent(payload) ||
      !DnsProxyConfig::ParseEventJson(payload, &document)) {
    KLOG_INFO("HandleEvent: received empty config or logout event, stopping DNS-Proxy");
    StopProxy();
    return 0;
  }
  ProcessZtnaConfigUpdate(document);
  return 0;
}

void DnsProxy::ProcessZtnaConfigUpdate(const Json::Value& document) {
  std::vector<std::string> dynamicDomains;
  DnsProxyConfig::ExtractResolveDomains(document, &dynamicDomains);
  const std::string ipv4 = DnsProxyConfig::ExtractDnsServerIpv4(document);
  const std::string ipv6 = DnsProxyConfig::ExtractDnsServerIpv6(document);
  std::vector<StaticDomainEntry> staticDomains;
  DnsProxyConfig::ExtractStaticDomains(document, &staticDomains);

  if (dynamicDomains.empty() && staticDomains.empty()) {
    if (m_running) {
      KLOG_INFO("ProcessZtnaConfigUpdate: whitelist empty, stop proxy to restore physical DNS");
      StopProxy();
    }
    return;
  }
  if (m_running && ipv4 == m_vnicDnsIpv4) {
    KLOG_INFO("ProcessZtnaConfigUpdate: VNIC address unchanged, update whitelist only");
    if (m_ruleEngine) {
      m_ruleEngine->SetWhitelist(staticDomains, dynamicDomains, ipv4, GetFirstPhysicalDns(ipv4));
    }
    return;
  }
  if (m_running) {
    KLOG_INFO("ProcessZtnaConfigUpdate: VNIC address changed(%s -> %s)\xEF\xBC\x8Crebuild proxy",
              m_vnicDnsIpv4.c_str(), ipv4.c_str());
    StopProxy();
  }
  m_vnicDnsIpv4 = ipv4;
  m_vnicDnsIpv6 = ipv6;
  if (StartProxy()) {
    DispatchConfig(dynamicDomains, ipv4, ipv6, staticDomains);
  } else {
    KLOG_ERROR("ProcessZtnaConfigUpdate: StartProxy failed, skip whitelist dispatch");
  }
}

void DnsProxy::DispatchConfig(const std::vector<std::string>& dynamicDomains,
                              const std::string& ipv4, const std::string& ipv6,
                              const std::vector<StaticDomainEntry>& staticDomains) {
  std::vector<std::string> kept;
  for (const std::string& domain : dynamicDomains) {
    if (domain.empty()) continue;
    if (IsDigitsAndDots(domain)) {
      KLOG_WARN("DispatchConfig: skip IPv4 address in resolve_domains: %s",
                LogText::Escaped(domain).c_str());
      continue;
    }
    kept.push_back(domain);
  }
  if (m_ruleEngine) {
    m_ruleEngine->SetWhitelist(staticDomains, kept, ipv4, GetFirstPhysicalDns(ipv4));
  }
  if (m_recvFd && !ipv4.empty()) m_recvFd->SetVnicDnsInfo(ipv4);
  m_vnicDnsIpv4 = ipv4;
  m_vnicDnsIpv6 = ipv6;
}

bool DnsProxy::StartProxy() {
  if (m_running) {
    KLOG_WARN("StartProxy: DNS-Proxy already running, skip duplicate start");
    return true;
  }
  if (m_ruleEngine) m_ruleEngine->Activate();
  m_uvLoop = std::make_unique<DnsUvLoop>();
  if (m_uvLoop->Init() != 0) {
    KLOG_ERROR("StartProxy: DnsUvLoop Init failed");
    m_uvLoop.reset();
    return false;
  }
  if (m_recvFd && !m_recvFd->Create("127.0.0.1", "::1", m_uvLoop.get())) {
    KLOG_ERROR("StartProxy: RecvFd.Create failed");
    CloseEngine();
    return false;
  }
  if (m_recvFd && m_ruleEngine) m_recvFd->SetRuleEngine(m_ruleEngine.get());
  if (m_recvFd && m_sendFd) m_recvFd->SetSendFd(m_sendFd.get());
  if (m_sendFd && !m_sendFd->Create(m_vnicDnsIpv4, m_vnicDnsIpv6, m_uvLoop.get())) {
    KLOG_ERROR("StartProxy: SendFd.Create failed");
    // A failed start leaves no handle on a loop that never ran.
    CloseEngine();
    return false;
  }
  m_uvLoop->StartLoopThread();
  m_running = true;
  EnableWfpRedirect();
  if (m_recvFd) {
    m_redirectKeeper =
        std::make_unique<RedirectKeeper>(&m_redirectTurn, [this] { SendRedirectRule(); });
  }
  KLOG_INFO("StartProxy: DNS-Proxy started with libuv event loop");
  return true;
}

bool DnsProxy::StopProxy() {
  if (!m_running) return true;
  m_redirectKeeper.reset();
  DisableWfpRedirect();
  if (m_uvLoop) m_uvLoop->StopLoopThread();
  CloseEngine();
  if (m_ruleEngine) m_ruleEngine->Reset();
  m_running = false;
  KLOG_INFO("StopProxy: DNS-Proxy stopped");
  return true;
}

void DnsProxy::CloseEngine() {
  if (m_recvFd) m_recvFd->Close();
  if (m_sendFd) m_sendFd->Close();
  m_uvLoop.reset();  // runs the loop once more: the close notifications arrive
}

void DnsProxy::EnableWfpRedirect() {
  std::lock_guard<std::mutex> turn(m_redirectTurn);
  SendRedirectRule();
}

void DnsProxy::SendRedirectRule() {
  if (!m_recvFd) return;
  if (!WfpDriverConnect()) {
    KLOG_ERROR("EnableWfpRedirect: WfpDriverConnect failed, WFP not available");
    return;
  }
  DnsRedirectArray rules;
  std::memset(&rules, 0, sizeof(rules));
  for (const ListenAddr& endpoint : m_recvFd->GetListenAddrs()) {
    if (endpoint.family == kFamilyIpv4) {
      rules.v4Count = 1;
      rules.v4Entries[0].origPort = htons(kDnsPort);
      rules.v4Entries[0].redirectAddr = inet_addr(endpoint.addr.c_str());
      rules.v4Entries[0].redirectPort = htons(endpoint.port);
      KLOG_INFO("EnableWfpRedirect: IPv4 rule, redirect 0.0.0.0:53 -> %s:%d",
                endpoint.addr.c_str(), endpoint.port);
    } else if (endpoint.family == kFamilyIpv6) {
      rules.v6Count = 1;
      rules.v6Entries[0].origPort = htons(kDnsPort);
      inet_pton(AF_INET6, endpoint.addr.c_str(), rules.v6Entries[0].redirectAddr);
      rules.v6Entries[0].redirectPort = htons(endpoint.port);
      KLOG_INFO("EnableWfpRedirect: IPv6 rule, redirect [::]:53 -> [%s]:%d",
                endpoint.addr.c_str(), endpoint.port);
    }
  }
  if (!SendDnsRedirectArray(&rules)) KLOG_ERROR("EnableWfpRedirect: SendDnsRedirectArray failed");
}

void DnsProxy::DisableWfpRedirect() {
  std::lock_guard<std::mutex> turn(m_redirectTurn);
  DnsRedirectArray empty;
  std::memset(&empty, 0, sizeof(empty));
  if (!SendDnsRedirectArray(&empty)) {
    KLOG_ERROR("DisableWfpRedirect: SendDnsRedirectArray(empty) failed");
  }
  WfpDriverDisconnect();
}

std::vector<ListenAddr> DnsProxy::GetListenAddrs() const {
  return m_recvFd ? m_recvFd->GetListenAddrs() : std::vector<ListenAddr>{};
}

}  // namespace korva::dns
