// The agent manager: keeps the agent's registration and connection status,
// publishes every change it makes (CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE,
// or CORE_EVT_AGENT_DEV_STATUS_CHANGE during a device registration),
// answers the device-id and server-address queries, drives a device or
// user registration to an installed client certificate (template query to
// the server-facing module, CSR and installation by the certificate
// manager, validity check) within `registration_timeout`, warns before the
// client certificate expires, and runs the system-event monitor.
//
// The registration password is held only while the flow needs it and is
// wiped afterwards; log lines give its length only. All handlers run on the
// module's worker thread; the registration timer only queues a command.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "SysEventMonitor.h"
#include "base/ModuleBase.h"
#include "korva/sdk/MultitaskFixedPeriodTimer.h"

namespace korva::agent_manager_module {

class AgentManagerModule : public ModuleBase {
 public:
  bool per_user() const { return m_perUser; }

 protected:
  explicit AgentManagerModule(bool perUser = false);
  ~AgentManagerModule();

  int32_t OnInit(const char* policy) override;
  void OnRun() override;
  void OnStop() override;
  int32_t OnUnload() override { return 0; }
  int32_t HandlePolicy(KoObjectPtr<IKoPayload>& payload) override;
  KoObjectPtr<KoPayload> HandleCommand(const char* source,
                                       KoObjectPtr<IKoPayload>& request) override;
  int32_t HandleEvent(const char* target, KoObjectPtr<IKoPayload>& payload) override;

 private:
  int32_t ApplyPolicy(const std::string& policy);
  // Stores and publishes `status`; `event` empty: by m_devReg.
  void OnStatusChange(int32_t status, const std::string& message = std::string(),
                      const std::string& event = std::string());
  void ArmRegistrationTimer();
  void PostCommandTo(const std::string& name, const std::string& data);
  // The certificate manager's name of `plain` in this module's context.
  std::string CertCommand(const std::string& plain) const;
  void WipeSecret();

  // The registration flow.
  int32_t HandleRegisterDeviceCommand(const std::string& data);
  int32_t HandleUserAuthenticationCommand(const std::string& data);
  void QueryCsrTemplate();
  void HandleQueryCsrTemplateEvent(IKoPayload* answer);
  void PostGenerateCsrCommand(const std::string& csrTemplate);
  void HandleGenerateCsrEvent(IKoPayload* answer);
  void HandleRequestClientCertEvent(IKoPayload* answer);
  void HandleRequestClientCertError(const std::string& code);
  void HandleInstallClientCertEvent(IKoPayload* answer);
  void QueryCertTime(const std::string& requestId, const std::string& request);
  void HandleQueryClientCertTimeEvent(IKoPayload* answer);
  void HandleConnectionStatusEvent(IKoPayload* payload);

  const bool m_perUser;
  std::mutex m_policyMutex;
  std::string m_tenantId;
  std::string m_registerNum;
  std::string m_expireTime;
  std::string m_edrHost;
  uint32_t m_edrPort = 0;
  std::string m_zodServer;
  bool m_autoConnect = false;
  bool m_userCertStore = false;
  int32_t m_certNotifyTimeThreshold = 30;
  int32_t m_registrationTimeout = 5000;
  std::string m_settingsLocation;

  std::string m_machineId;
  std::string m_certCommonName;
  std::string m_osType;
  std::string m_userName;
  std::string m_userSecret;
  bool m_devReg = false;
  bool m_localInstall = false;
  bool m_certMgrInstall = false;
  bool m_certInstallAttempted = false;
  std::unique_ptr<MultitaskFixedPeriodTimer> m_registrationTimer;
  int32_t m_status = 0;
  std::unique_ptr<SysEventMonitor> m_monitor;
};

// The variant for a user's process: it sends the certificate manager's
// `_USER` command names.
class AgentManagerModuleUser : public AgentManagerModule {
 protected:
  AgentManagerModuleUser() : AgentManagerModule(true) {}
  ~AgentManagerModuleUser() = default;
};

}  // namespace korva::agent_manager_module
