#include "AgentManagerModule.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "CtrlChannelMsg.h"
#include "base/SecureMemset.h"
#include "base/TimeUtils.h"
#include "common/MachineIdUtils.h"
#include "korva_agent_manager.pb.h"
#include "korva_cert_manager.pb.h"
#include "log/LogUtils.h"
#include "sys_collector/HostSystemInfoCollector.h"

namespace korva::agent_manager_module {

namespace {

constexpr int32_t kDone = 0;
constexpr int32_t kFailed = 1;
constexpr int32_t kUnknownCommand = 4;
constexpr int64_t kSecondsPerDay = 86400;

constexpr char kConnectionStatusChange[] = "CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE";
constexpr char kDevStatusChange[] = "CORE_EVT_AGENT_DEV_STATUS_CHANGE";
constexpr char kUpnPrefix[] = "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:";
constexpr char kTimeRemain[] = "timeRemain";
constexpr char kTimeValidityCheck[] = "timeValidityCheck";

std::string DataOf(IKoPayload* payload) {
  if (payload == nullptr || payload->GetData() == nullptr) return std::string();
  return std::string(payload->GetData(), payload->GetDataLength());
}

const char* Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

AgentManagerModule::AgentManagerModule(bool perUser)
    : m_perUser(perUser), m_monitor(SysEventMonitor::Create()) {}

AgentManagerModule::~AgentManagerModule() { WipeSecret(); }

void AgentManagerModule::WipeSecret() { SecureClearString(m_userSecret); }

// ---- Module hooks ------------------------------------------------------------------

int32_t AgentManagerModule::OnInit(const char* policy) {
  const int32_t result = ApplyPolicy(policy != nullptr ? policy : "");
  m_status = AgentManagerPB::DISCONNECTED;
  m_machineId = MachineIdUtils::GetMachineId(false);
  m_certCommonName = m_machineId;
  m_osType = HostSystemInfoCollector().GetSystemBaseInfo().systemName;
  m_registrationTimer = std::make_unique<MultitaskFixedPeriodTimer>(
      0, static_cast<uint32_t>(std::max(m_registrationTimeout, 0)));
  return result;
}

void AgentManagerModule::OnRun() {
  if (m_autoConnect) PostCommandTo("CORE_CMD_AGENT_CONNECT", std::string());
  if (m_monitor) {
    m_monitor->SetCallback(host());
    m_monitor->Start();
  }
}

void AgentManagerModule::OnStop() {
  if (m_registrationTimer) m_registrationTimer->Stop();
  if (m_monitor) m_monitor->Stop();
}

int32_t AgentManagerModule::HandlePolicy(KoObjectPtr<IKoPayload>& payload) {
  if (!payload) return kFailed;
  return ApplyPolicy(DataOf(payload.Get()));
}

int32_t AgentManagerModule::ApplyPolicy(const std::string& policy) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(policy.data(), policy.data() + policy.size(), &root, &errors)) {
    KLOG_ERROR("Failed to parse policy!");
    return kFailed;
  }
  std::lock_guard<std::mutex> lock(m_policyMutex);
  try {
    auto has = [&](const char* key) { return root.isObject() && root.isMember(key); };
    if (has("tenant_id")) m_tenantId = root["tenant_id"].asString();
    if (has("register_num")) m_registerNum = root["register_num"].asString();
    if (has("expire_time")) m_expireTime = root["expire_time"].asString();
    if (has("edr_host")) m_edrHost = root["edr_host"].asString();
    if (has("edr_port")) m_edrPort = root["edr_port"].asUInt();
    if (has("zod_server")) m_zodServer = root["zod_server"].asString();
    if (has("auto_connect")) m_autoConnect = root["auto_connect"].asBool();
    if (has("user_cert_store")) m_userCertStore = root["user_cert_store"].asBool();
    if (has("cert_notify_time_threshold")) {
      m_certNotifyTimeThreshold = root["cert_notify_time_threshold"].asInt();
    }
    if (has("registration_timeout")) m_registrationTimeout = root["registration_timeout"].asInt();
    if (has("settings_location")) m_settingsLocation = root["settings_location"].asString();
  } catch (const std::exception& e) {
    KLOG_ERROR("Failed to parse agent manager policy! Error: %s", e.what());
  }
  return kDone;
}

KoObjectPtr<KoPayload> AgentManagerModule::HandleCommand(const char*,
                                                         KoObjectPtr<IKoPayload>& request) {
  if (!request) return KoObjectPtr<KoPayload>();
  KoObjectPtr<KoPayload> answer(KoPayload::Create());
  if (!answer) return answer;
  const std::string name = request->GetMsgId();
  std::string data = DataOf(request.Get());
  std::string answerData;
  int32_t code = kDone;
  if (name == "CORE_CMD_AGENT_CONNECT" || name == "CORE_CMD_AGENT_CONNECT_USER") {
    if (m_status == AgentManagerPB::DISCONNECTED) OnStatusChange(AgentManagerPB::CONNECTING);
  } else if (name == "CORE_CMD_AGENT_DISCONNECT" || name == "CORE_CMD_AGENT_DISCONNECT_USER") {
    OnStatusChange(AgentManagerPB::DISCONNECTED, "", kConnectionStatusChange);
  } else if (name == "CORE_CMD_QUERY_DEVICE_ID") {
    answerData = m_machineId;
  } else if (name == "CORE_CMD_QUERY_ZOD_SERVER") {
    std::lock_guard<std::mutex> lock(m_policyMutex);
    answerData = m_zodServer;
  } else if (name == "CORE_CMD_REGISTER_DEVICE" || name == "CORE_CMD_REGISTER_DEVICE_USER") {
    code = HandleRegisterDeviceCommand(data);
  } else if (name == "CORE_CMD_CANCEL_DEVICE_REGISTRATION") {
    OnStatusChange(AgentManagerPB::REGISTRATION_FAILED);
  } else if (name == "CORE_CMD_QUERY_AGENT_CONNECTION_STATUS") {
    OnStatusChange(m_status, "", kConnectionStatusChange);
  } else if (name == "CORE_CMD_USER_AUTHENTICATION") {
    code = HandleUserAuthenticationCommand(data);
  } else if (name == "CORE_CMD_CHECK_CLIENT_CERT_TIME_REMAINING") {
    QueryCertTime(kTimeRemain, data);
    return KoObjectPtr<KoPayload>();
  } else {
    KLOG_WARN("AgentManager received unsupported command %s", name.c_str());
    code = kUnknownCommand;
  }
  // The request may have carried the registration password.
  SecureClearString(data);
  answer->SetData(name.c_str(), answerData.empty() ? nullptr : answerData.data(),
                  static_cast<uint32_t>(answerData.size()));
  answer->SetErrorCode(code);
  return answer;
}

int32_t AgentManagerModule::HandleEvent(const char*, KoObjectPtr<IKoPayload>& payload) {
  if (!payload) return kFailed;
  const std::string name = payload->GetMsgId();
  KLOG_INFO("%s received event %s", module_id().c_str(), name.c_str());
  if (payload->GetErrorCode() != 0) {
    KLOG_ERROR("Command %s failed with err %d", name.c_str(), payload->GetErrorCode());
  }
  IKoPayload* event = payload.Get();
  if (name == "CORE_CMD_GENERATE_CSR_FROM_PEM" || name == "CORE_CMD_GENERATE_CSR_FROM_PEM_USER") {
    HandleGenerateCsrEvent(event);
  } else if (name == "CORE_CMD_INSTALL_CLIENT_CERT" ||
             name == "CORE_CMD_INSTALL_CLIENT_CERT_USER") {
    HandleInstallClientCertEvent(event);
  } else if (name == "CORE_CMD_QUERY_CLIENT_CERT_TEMPLATE") {
    HandleQueryCsrTemplateEvent(event);
  } else if (name == "CORE_CMD_REQUEST_CLIENT_CERT") {
    HandleRequestClientCertEvent(event);
  } else if (name == kConnectionStatusChange) {
    HandleConnectionStatusEvent(event);
  } else if (name == "CORE_CMD_QUERY_CLIENT_CERT_TIME" ||
             name == "CORE_CMD_QUERY_CLIENT_CERT_TIME_USER") {
    HandleQueryClientCertTimeEvent(event);
  } else if (name == "CORE_CMD_DELETE_CLIENT_CERT" || name == "CORE_CMD_DELETE_CLIENT_CERT_USER") {
    // The old certificate is gone or was never there: nothing to do.
  } else {
    KLOG_WARN("[AgentManagerModule] Received unknown event %s", name.c_str());
    return kFailed;
  }
  return kDone;
}

// ---- Status and messages ----------------------------------------------------------------

void AgentManagerModule::OnStatusChange(int32_t status, const std::string& message,
                                        const std::string& event) {
  const std::string name =
      !event.empty() ? event : (m_devReg ? kDevStatusChange : kConnectionStatusChange);
  KLOG_INFO("OnStatusChange, status=%d, m_devReg=%d, event=%s", status, m_devReg, name.c_str());
  m_status = status;
  switch (status) {
    case AgentManagerPB::REGISTERING:
      ArmRegistrationTimer();
      break;
    case AgentManagerPB::NOT_REGISTERED:
    case AgentManagerPB::REGISTRATION_FAILED:
    case AgentManagerPB::REGISTERED:
    case AgentManagerPB::CERT_TIME_ILLEGAL:
    case AgentManagerPB::REGISTRATION_LOCKED:
    case AgentManagerPB::REQUEST_CERT_FAILED:
    case AgentManagerPB::CSR_DISABLED:
      if (m_registrationTimer) m_registrationTimer->Stop();
      break;
    default:
      break;
  }
  AgentManagerPB::ConnectionStatusMsg update;
  update.set_status(static_cast<AgentManagerPB::ConnectionStatus>(status));
  update.set_username(m_userName);
  update.set_message(message);
  const std::string data = update.SerializeAsString();
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  if (!payload || host() == nullptr) return;
  payload->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  host()->PostEvent("", payload.Get());
}

void AgentManagerModule::ArmRegistrationTimer() {
  if (!m_registrationTimer) return;
  // At most one time-out is pending: a second arming starts the time again.
  m_registrationTimer->Stop();
  m_registrationTimer->AddTask([this] {
    KoObjectPtr<KoPayload> cancel(KoPayload::Create());
    if (!cancel) return;
    cancel->SetText("CORE_CMD_CANCEL_DEVICE_REGISTRATION", nullptr);
    OnCommand(nullptr, cancel.Get());
  });
  m_registrationTimer->Start();
}

void AgentManagerModule::PostCommandTo(const std::string& name, const std::string& data) {
  KoObjectPtr<KoPayload> command(KoPayload::Create());
  if (!command || host() == nullptr) return;
  command->SetData(name.c_str(), data.empty() ? nullptr : data.data(),
                   static_cast<uint32_t>(data.size()));
  host()->PostCommand(module_id().c_str(), command.Get());
}

std::string AgentManagerModule::CertCommand(const std::string& plain) const {
  return m_perUser ? plain + "_USER" : plain;
}

int32_t AgentManagerModule::HandleUserAuthenticationCommand(const std::string& data) {
  AgentManagerPB::UserAuthenticationMsg message;
  if (!message.ParseFromString(data)) {
    KLOG_ERROR("Invalid UserAuthenticationMsg");
    return kFailed;
  }
  if (message.isauthenticated()) {
    m_userName = message.username();
    OnStatusChange(AgentManagerPB::AUTHENTICATED);
  } else {
    OnStatusChange(AgentManagerPB::REGISTERED);
  }
  return kDone;
}

void AgentManagerModule::HandleConnectionStatusEvent(IKoPayload* payload) {
  AgentManagerPB::ConnectionStatusMsg message;
  if (message.ParseFromString(DataOf(payload))) m_status = message.status();
}

// ---- Registration ----------------------------------------------------------------------

int32_t AgentManagerModule::HandleRegisterDeviceCommand(const std::string& data) {
  AgentManagerPB::RegisterRequest request;
  if (!request.ParseFromString(data)) {
    KLOG_ERROR("Failed to parse register request");
    OnStatusChange(AgentManagerPB::REGISTRATION_FAILED);
    return kFailed;
  }
  m_userName = request.username();
  WipeSecret();
  m_userSecret = request.password();
  SecureClearString(*request.mutable_password());
  m_devReg = request.devreg();
  m_localInstall = request.localinstall();
  m_certMgrInstall = request.certmgrinstall();
  m_certInstallAttempted = false;
  KLOG_INFO(
      "HandleRegisterDeviceCommand, user=%s, m_devReg=%d, m_localInstall=%d, "
      "m_certMgrInstall=%d",
      m_userName.c_str(), m_devReg, m_localInstall, m_certMgrInstall);
  OnStatusChange(AgentManagerPB::REGISTERING);
  QueryCsrTemplate();
  return kDone;
}

void AgentManagerModule::QueryCsrTemplate() {
  KLOG_INFO("AgentManagerModule QueryCsrTemplate, m_devReg=%d", m_devReg);
  PostCommandTo("CORE_CMD_QUERY_CLIENT_CERT_TEMPLATE", std::string());
}

void AgentManagerModule::HandleQueryCsrTemplateEvent(IKoPayload* answer) {
  CtrlChannelMsg message(DataOf(answer));
  if (answer->GetErrorCode() != 0) {
    KLOG_ERROR("Failed to get csr template from ZOD service");
    OnStatusChange(AgentManagerPB::CONNECTION_FAILED);
    WipeSecret();
  } else {
    const std::string statusCode = message.GetStringValue("statusCode");
    const std::string csrTemplate = message.GetStringValue("certTemp");
    const bool credentials = m_devReg || (!m_userName.empty() && !m_userSecret.empty());
    if (statusCode == "1" && !csrTemplate.empty() && !m_certInstallAttempted && credentials) {
      KLOG_INFO(
          "Success: certInstallAttempted:%s,status_code:%s, csr_template size:%d, name "
          "size:%d, pwd size:%d",
          Flag(m_certInstallAttempted), statusCode.c_str(), static_cast<int>(csrTemplate.size()),
          static_cast<int>(m_userName.size()), static_cast<int>(m_userSecret.size()));
      PostGenerateCsrCommand(csrTemplate);
    } else {
      if (statusCode == "2") {
        KLOG_INFO("The csr is disabled in ZOD service");
        OnStatusChange(AgentManagerPB::CSR_DISABLED);
      } else {
        KLOG_INFO(
            "Unable to request for certificate from ZOD service right now. "
            "certInstallAttempted:%s,status_code:%s, csr_template size:%d, name size:%d, "
            "pwd size:%d",
            Flag(m_certInstallAttempted), statusCode.c_str(), static_cast<int>(csrTemplate.size()),
            static_cast<int>(m_userName.size()), static_cast<int>(m_userSecret.size()));
        OnStatusChange(AgentManagerPB::NOT_REGISTERED);
      }
      WipeSecret();
    }
  }
  m_certInstallAttempted = false;
}

void AgentManagerModule::PostGenerateCsrCommand(const std::string& csrTemplate) {
  KLOG_INFO("AgentManagerModule PostGenerateCsrCommand, m_devReg=%d", m_devReg);
  CertManagerPB::CSRRequestFromPEM request;
  request.set_csrpem(csrTemplate);
  CertManagerPB::KeyValuePair* cn = request.add_subjectentries();
  cn->set_key("CN");
  cn->set_value(m_certCommonName);
  if (!m_devReg && !m_userName.empty()) request.add_sanentries(kUpnPrefix + m_userName);
  PostCommandTo(CertCommand("CORE_CMD_GENERATE_CSR_FROM_PEM"), request.SerializeAsString());
}

void AgentManagerModule::HandleGenerateCsrEvent(IKoPayload* answer) {
  CertManagerPB::CSRResponse response;
  if (answer->GetErrorCode() != 0 || !response.ParseFromString(DataOf(answer))) {
    KLOG_ERROR("Generating csr failed");
    OnStatusChange(AgentManagerPB::REGISTRATION_FAILED);
    m_userName.clear();
    WipeSecret();
    return;
  }
  std::string text;
  {
    CtrlChannelMsg request("");
    request.SetStringValue("machineId", m_machineId);
    request.SetStringValue("osType", m_osType);
    request.SetStringValue("deviceCsr", response.csrpem());
    request.SetStringValue("userName", m_userName);
    request.SetStringValue("issuedCa", response.issuedca());
    request.SetStringValue("userSecretCode", m_userSecret);
    request.SetStringValue("certType", m_devReg ? "1" : "0");
    text = request.Serialize();
  }
  // The secret stays: a machine-id conflict needs it again.
  PostCommandTo("CORE_CMD_REQUEST_CLIENT_CERT", text);
  SecureClearString(text);
}

void AgentManagerModule::HandleRequestClientCertEvent(IKoPayload* answer) {
  CtrlChannelMsg message(DataOf(answer));
  const std::string cert = message.GetStringValue("cert");
  if (answer->GetErrorCode() != 0 || cert.empty()) {
    HandleRequestClientCertError(message.GetStringValue("errorCode"));
    return;
  }
  const std::string install = CertCommand("CORE_CMD_INSTALL_CLIENT_CERT");
  KLOG_INFO(
      "AgentManagerModule::HandleRequestClientCertEvent\xEF\xBC\x9A%s, m_devReg=%d, "
      "m_certMgrInstall=%d, m_localInstall=%d",
      install.c_str(), m_devReg, m_certMgrInstall, m_localInstall);
  if (m_certMgrInstall) {
    PostCommandTo("CORE_CMD_INSTALL_ROOT_CA", message.GetStringValue("issuedCa"));
    CertManagerPB::CertQueryRequest old;
    old.set_certcn(m_machineId);
    old.set_issystem(m_devReg);
    old.set_src(CertManagerPB::CERT_MGR);
    PostCommandTo(CertCommand("CORE_CMD_DELETE_CLIENT_CERT"), old.SerializeAsString());
  }
  CertManagerPB::CertInstallRequest request;
  request.set_certpem(cert);
  request.set_issystem(m_devReg);
  request.set_localinstall(m_localInstall);
  request.set_certmgrinstall(m_certMgrInstall);
  PostCommandTo(install, request.SerializeAsString());
  m_userName.clear();
  WipeSecret();
}

void AgentManagerModule::HandleRequestClientCertError(const std::string& code) {
  if (code == "205501") {
    KLOG_WARN("MachineID conflict, error:%s, %s", code.c_str(), m_machineId.c_str());
    m_machineId = MachineIdUtils::GetMachineId(true);
    m_certCommonName = m_machineId;
    KLOG_INFO("New MachineID\xEF\xBC\x9A%s", m_machineId.c_str());
    QueryCsrTemplate();
    return;
  }
  KLOG_ERROR("Failed to request certificate, errorCode:%s", code.c_str());
  if (code == "205503") {
    OnStatusChange(AgentManagerPB::REGISTRATION_LOCKED);
  } else if (code == "205504") {
    OnStatusChange(AgentManagerPB::REQUEST_CERT_FAILED);
  } else {
    OnStatusChange(AgentManagerPB::REGISTRATION_FAILED);
  }
  WipeSecret();
}

void AgentManagerModule::HandleInstallClientCertEvent(IKoPayload* answer) {
  if (answer->GetErrorCode() != 0) {
    OnStatusChange(AgentManagerPB::REGISTRATION_FAILED);
    return;
  }
  m_certInstallAttempted = true;
  if (!m_certMgrInstall) {
    OnStatusChange(AgentManagerPB::REGISTERED);
    return;
  }
  CertManagerPB::CertQueryRequest request;
  request.set_certcn(m_certCommonName);
  request.set_issystem(m_devReg);
  request.set_src(CertManagerPB::CERT_MGR);
  QueryCertTime(kTimeValidityCheck, request.SerializeAsString());
}

void AgentManagerModule::QueryCertTime(const std::string& requestId, const std::string& data) {
  if (data.empty()) {
    KLOG_ERROR("[AgentManager] QueryCertTime payload empty, requestId=%s", requestId.c_str());
    return;
  }
  CertManagerPB::CertQueryRequest request;
  if (!request.ParseFromString(data)) {
    KLOG_ERROR("[AgentManager] QueryCertTime parse payload failed, requestId=%s, payload=%s",
               requestId.c_str(), data.c_str());
    return;
  }
  request.set_requestid(requestId);
  PostCommandTo(CertCommand("CORE_CMD_QUERY_CLIENT_CERT_TIME"), request.SerializeAsString());
}

void AgentManagerModule::HandleQueryClientCertTimeEvent(IKoPayload* answer) {
  const std::string data = DataOf(answer);
  CertManagerPB::CertTimeQueryResponse response;
  if (!response.ParseFromString(data)) {
    KLOG_ERROR("[AgentManager] HandleQueryClientCertTimeEvent parse error, payload:%s",
               data.c_str());
    return;
  }
  if (response.certtimes_size() == 0) {
    KLOG_ERROR("[AgentManager] HandleQueryClientCertTimeEvent cert time is %d",
               response.certtimes_size());
    return;
  }
  const uint64_t start = static_cast<uint64_t>(response.certtimes(0).starttime());
  const uint64_t end = static_cast<uint64_t>(response.certtimes(0).endtime());
  const uint64_t now = static_cast<uint64_t>(TimeUtils::GetCurrentTimeMs() / 1000);

  if (response.requestid() == kTimeRemain) {
    const int64_t remaining =
        now >= end ? 0
                   : static_cast<int64_t>(std::ceil(static_cast<double>(end - now) /
                                                    static_cast<double>(kSecondsPerDay)));
    KLOG_INFO(
        "[AgentManager] HandleQueryClientCertTimeEvent curTime:%lld, endTime:%lld, "
        "timeRemaining:%lld, isExpired:%s, notify time threshold:%d",
        static_cast<long long>(now), static_cast<long long>(end), static_cast<long long>(remaining),
        remaining < 1 ? "ture" : "false", m_certNotifyTimeThreshold);
    if (remaining > m_certNotifyTimeThreshold) return;
    KLOG_INFO("[AgentManager] HandleQueryClientCertTimeEvent cert time remaining %lld",
              static_cast<long long>(remaining));
    AgentManagerPB::CertTimeRemainingMsg notice;
    notice.set_timeremaining(static_cast<uint64_t>(remaining));
    notice.set_isexpired(remaining < 1);
    notice.set_certtype(response.issystem() ? 1 : 0);
    const std::string noticeData = notice.SerializeAsString();
    KoObjectPtr<KoPayload> event(KoPayload::Create());
    if (!event || host() == nullptr) return;
    event->SetData("CORE_EVT_CERT_EXPIRATION_NOTIFICATION", noticeData.data(),
                   static_cast<uint32_t>(noticeData.size()));
    host()->PostEvent("", event.Get());
  } else if (response.requestid() == kTimeValidityCheck) {
    if (now < start || now > end) {
      KLOG_INFO(
          "[AgentManager] HandleQueryClientCertTimeEvent cert time invalid, "
          "curTime:%lld, certStartTime:%lld, certEndTime:%lld",
          static_cast<long long>(now), static_cast<long long>(start), static_cast<long long>(end));
      Json::Value times;
      times["startTime"] = Json::UInt64(start);
      times["endTime"] = Json::UInt64(end);
      times["systemTime"] = Json::UInt64(now);
      Json::StreamWriterBuilder compact;
      compact["indentation"] = "";
      OnStatusChange(AgentManagerPB::CERT_TIME_ILLEGAL, Json::writeString(compact, times));
    } else {
      OnStatusChange(AgentManagerPB::REGISTERED);
    }
  }
}

}  // namespace korva::agent_manager_module
