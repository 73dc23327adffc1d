// The zero-trust DNS proxy module. Configuration events start, reconfigure
// and stop the proxy: an event loop of its own, the local listener on
// 127.0.0.1/::1, the upstream sender, the whitelist rule engine, and the
// redirect device's rule that sends every query to port 53 to the listener,
// sent again whenever the device comes back (a restart of vundoDrv).
// An empty or logout event stops it all and removes the redirect.
#pragma once

#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ModuleBase.h"
#include "recv_fd.h"
#include "redirect_keeper.h"
#include "rule_engine.h"
#include "rule_types.h"
#include "send_fd.h"
#include "uv/dns_uv_loop.h"

namespace korva::dns {

class DnsProxy : public ModuleBase {
 public:
  DnsProxy() = default;
  ~DnsProxy();

  void ProcessZtnaConfigUpdate(const Json::Value& document);
  bool StartProxy();
  bool StopProxy();
  void DispatchConfig(const std::vector<std::string>& dynamicDomains, const std::string& ipv4,
                      const std::string& ipv6, const std::vector<StaticDomainEntry>& staticDomains);
  void EnableWfpRedirect();
  void DisableWfpRedirect();

  bool IsRunning() const { return m_running; }
  std::vector<ListenAddr> GetListenAddrs() const;

 protected:
  int32_t OnInit(const char* policy) override;
  void OnRun() override;
  void OnStop() override { StopProxy(); }
  int32_t OnUnload() override;
  int32_t HandlePolicy(KoObjectPtr<IKoPayload>&) override { return 0; }
  KoObjectPtr<KoPayload> HandleCommand(const char*, KoObjectPtr<IKoPayload>&) override {
    return {};
  }
  int32_t HandleEvent(const char* target, KoObjectPtr<IKoPayload>& payload) override;

 private:
  // Closes listener and sender and lets the loop deliver their handles'
  // close notifications before it goes.
  void CloseEngine();
  // EnableWfpRedirect's work, under m_redirectTurn.
  void SendRedirectRule();

  std::unique_ptr<RecvFd> m_recvFd;
  std::unique_ptr<SendFd> m_sendFd;
  std::unique_ptr<RuleEngine> m_ruleEngine;
  bool m_running = false;
  std::string m_vnicDnsIpv4;
  std::string m_vnicDnsIpv6;
  std::unique_ptr<DnsUvLoop> m_uvLoop;
  std::mutex m_redirectTurn;  // the device connection's users, one at a time
  std::unique_ptr<RedirectKeeper> m_redirectKeeper;  // while running
};

}  // namespace korva::dns
