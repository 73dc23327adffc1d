#include "CertManagerModule.h"

#include <strings.h>
#include <sys/stat.h>

#include <json/reader.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <memory>

#include "CertRequestManager.h"
#include "base/SecureMemset.h"
#include "base/UserClient.h"
#include "korva_cert_manager.pb.h"
#include "log/LogUtils.h"
#include "platform/LogText.h"
#include "platform/SystemTrustAnchors.h"
#include "security/account/AccountUtils.h"
#include "security/cert/CertUtils.h"

namespace korva {

namespace {

constexpr int32_t kDone = 0;
constexpr int32_t kFailed = 1;
constexpr int32_t kUnknownCommand = 4;
constexpr int32_t kRootCaNotGenerated = -2;
constexpr int32_t kRootCaNotInstalled = -3;

const char* ScopeText(bool machine) { return machine ? "SYSTEM" : "USER"; }

std::string DataOf(IKoPayload* payload) {
  if (payload->GetData() == nullptr) return std::string();
  return std::string(payload->GetData(), payload->GetDataLength());
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

CertManagerModule::CertManagerModule(bool per_user)
    : per_user_(per_user), m_localStore(*CertLocalManager::GetInstance()) {}

CertManagerModule::~CertManagerModule() { WipePendingKey(); }

void CertManagerModule::WipePendingKey() {
  if (!m_pendingKey.empty()) OPENSSL_cleanse(m_pendingKey.data(), m_pendingKey.size());
  m_pendingKey.clear();
}

int32_t CertManagerModule::OnInit(const char* policy) {
  m_certStore = korva::sdk::CertStoreAdapter::Create();
  m_certSetting = std::make_unique<CertSettingManager>(module_id(), host());
  m_localStore.InitSetting();
  return ApplyPolicy(policy != nullptr ? policy : "");
}

int32_t CertManagerModule::HandlePolicy(KoObjectPtr<IKoPayload>& payload) {
  if (!payload) return kFailed;
  return ApplyPolicy(DataOf(payload.Get()));
}

int32_t CertManagerModule::ApplyPolicy(const std::string& policy) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(policy.data(), policy.data() + policy.size(), &root, &errors)) {
    KLOG_ERROR("Failed to parse policy!");
    return kFailed;
  }
  m_senders.Apply(root);
  return kDone;
}

CertManagerModule::Handler CertManagerModule::HandlerOf(const std::string& name) {
  static const std::map<std::string, Handler> kHandlers = {
      {"CORE_CMD_GENERATE_CSR", &CertManagerModule::GenerateCsr},
      {"CORE_CMD_GENERATE_CSR_USER", &CertManagerModule::GenerateCsr},
      {"CORE_CMD_GENERATE_CSR_FROM_PEM", &CertManagerModule::GenerateCsr},
      {"CORE_CMD_GENERATE_CSR_FROM_PEM_USER", &CertManagerModule::GenerateCsr},
      {"CORE_CMD_INSTALL_CLIENT_CERT", &CertManagerModule::InstallClientCert},
      {"CORE_CMD_INSTALL_CLIENT_CERT_USER", &CertManagerModule::InstallClientCert},
      {"CORE_CMD_DELETE_CLIENT_CERT", &CertManagerModule::DeleteClientCert},
      {"CORE_CMD_DELETE_CLIENT_CERT_USER", &CertManagerModule::DeleteClientCert},
      {"CORE_CMD_SIGN_BLOB", &CertManagerModule::SignBlob},
      {"CORE_CMD_SIGN_BLOB_USER", &CertManagerModule::SignBlob},
      {"CORE_CMD_QUERY_CLIENT_CERT", &CertManagerModule::QueryClientCert},
      {"CORE_CMD_QUERY_CLIENT_CERT_USER", &CertManagerModule::QueryClientCert},
      {"CORE_CMD_INSTALL_ROOT_CA", &CertManagerModule::InstallRootCaCommand},
      {"CORE_CMD_INSTALL_ROOT_CA_CRL", &CertManagerModule::InstallRootCaCrl},
      {"CORE_CMD_DELETE_CA", &CertManagerModule::DeleteCa},
      {"CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT", &CertManagerModule::QueryFingerprint},
      {"CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT_USER", &CertManagerModule::QueryFingerprint},
      {"CORE_CMD_QUERY_CLIENT_CERT_SN", &CertManagerModule::QuerySerials},
      {"CORE_CMD_QUERY_CLIENT_CERT_SN_USER", &CertManagerModule::QuerySerials},
      {"CORE_CMD_DELETE_CLIENT_CERT_FINGER_PRINT", &CertManagerModule::DeleteByFingerprint},
      {"CORE_CMD_DELETE_CLIENT_CERT_FINGER_PRINT_USER", &CertManagerModule::DeleteByFingerprint},
      {"CORE_CMD_QUERY_CLIENT_CERT_TIME", &CertManagerModule::QueryTimes},
      {"CORE_CMD_QUERY_CLIENT_CERT_TIME_USER", &CertManagerModule::QueryTimes},
      {"CORE_CMD_QUERY_LOCAL_PKCS12", &CertManagerModule::QueryLocalPkcs12},
      {"CORE_CMD_UPDATE_LOCAL_PKCS12_PWD", &CertManagerModule::UpdateLocalPkcs12Pwd},
      {"CORE_CMD_DELETE_LOCAL_PKCS12", &CertManagerModule::DeleteLocalPkcs12},
      {"CORE_CMD_GENERATE_SELF_SIGNED_ROOT_CA", &CertManagerModule::GenerateRootCa},
      {"CORE_CMD_GENERATE_SIGNED_CERT", &CertManagerModule::GenerateSignedCert},
  };
  const auto found = kHandlers.find(name);
  return found != kHandlers.end() ? found->second : nullptr;
}

KoObjectPtr<KoPayload> CertManagerModule::HandleCommand(const char* source,
                                                        KoObjectPtr<IKoPayload>& request) {
  if (!request) return KoObjectPtr<KoPayload>();
  KoObjectPtr<KoPayload> answer(KoPayload::Create());
  if (!answer) return answer;
  const std::string name = request->GetMsgId();
  Reply reply;
  reply.code = kUnknownCommand;
  const std::string sender = source != nullptr ? source : "";
  Handler handler = HandlerOf(name);
  // No certificate command is a desktop user's process's to give, whatever
  // the host let through.
  if (handler && (korva::IsUserClient(sender) || !m_senders.Allows(name, sender))) {
    KLOG_WARN("[CertManagerModule] %s refused %s from %s: sender not permitted",
              module_id().c_str(), name.c_str(), LogText::Escaped(sender).c_str());
    reply = Reply();
  } else if (handler) {
    try {
      reply = (this->*handler)(name, DataOf(request.Get()));
    } catch (const std::exception& e) {
      // Nothing may leave the worker (out of memory, a library that threw).
      KLOG_ERROR("[CertManagerModule] %s failed: %s", name.c_str(), e.what());
      reply = Reply();
    }
  } else {
    KLOG_WARN("[CertManagerModule] %s received unknown command %s", module_id().c_str(),
              name.c_str());
  }
  const std::string& answerName = reply.name.empty() ? name : reply.name;
  answer->SetData(answerName.c_str(), reply.data.empty() ? nullptr : reply.data.data(),
                  static_cast<uint32_t>(reply.data.size()));
  answer->SetErrorCode(reply.code);
  SecureClearString(reply.data);
  return answer;
}

korva::sdk::CertStoreAdapter* CertManagerModule::GetCertStore(int source) {
  if (source == CertManagerPB::LOCAL_FILE) return &m_localStore;
  return m_certStore.get();
}

std::string CertManagerModule::SettingScope(bool machine) {
  return machine ? CertSettingManager::kGlobalScope : AccountUtils::GetCurrentUserName();
}

// ---- CSRs and client certificates ----------------------------------------------

CertManagerModule::Reply CertManagerModule::GenerateCsr(const std::string& name,
                                                        const std::string& data) {
  WipePendingKey();
  // The request is read as text up to its first zero byte.
  const std::string text = data.substr(0, data.find('\0'));
  CertRequestManager builder;
  std::string csr;
  if (name.starts_with("CORE_CMD_GENERATE_CSR_FROM_PEM")) {
    CertManagerPB::CSRRequestFromPEM request;
    if (!request.ParseFromString(text)) return Reply();
    CertRequestManager::SubjectMap subject;
    for (const auto& pair : request.subjectentries()) subject[pair.key()] = pair.value();
    const std::vector<std::string> sans(request.sanentries().begin(), request.sanentries().end());
    csr = builder.GenerateCSRFromPEM(request.csrpem(), subject, m_pendingKey, sans);
    if (csr.empty() || m_pendingKey.empty()) return Reply();
    KLOG_INFO("[CertManagerModule]  Successfully created csr based on PEM template");
  } else {
    CertManagerPB::CSRRequest request;
    if (!request.ParseFromString(text) || request.commonname().empty()) return Reply();
    CSRSubjectInfo info;
    info.commonName = request.commonname();
    info.countryName = request.countryname();
    info.province = request.province();
    info.city = request.city();
    info.organization = request.organization();
    info.sanEntries.assign(request.sanentries().begin(), request.sanentries().end());
    csr = builder.GenerateCSR(info, m_pendingKey);
    if (csr.empty() || m_pendingKey.empty()) return Reply();
    KLOG_INFO("Successfully created csr");
  }
  CertManagerPB::CSRResponse response;
  response.set_csrpem(csr);
  return {kDone, response.SerializeAsString(), ""};
}

CertManagerModule::Reply CertManagerModule::InstallClientCert(const std::string&,
                                                              const std::string& data) {
  CertManagerPB::CertInstallRequest request;
  if (!request.ParseFromString(data)) {
    KLOG_ERROR("[CertManagerModule] HandleCommandInstallCert invalid parameter");
    return Reply();
  }
  const std::string& certPem = request.certpem();
  const bool devReg = request.issystem();
  const std::string fingerprint = CertUtils::GetFingerprintFromPem(certPem);
  const CertUtils::SubjectMap subject = CertUtils::GetCertSubjectMap(certPem);
  const auto cnEntry = subject.find("CN");
  const std::string cn = cnEntry != subject.end() ? cnEntry->second : std::string();
  if (cn.empty() || fingerprint.empty() || certPem.empty() || m_pendingKey.empty()) {
    KLOG_ERROR(
        "[CertManagerModule] HandleCommandInstallCert parameter empty, cn size=%d, finger "
        "size=%d, cert size=%d, key size=%d",
        static_cast<int>(cn.size()), static_cast<int>(fingerprint.size()),
        static_cast<int>(certPem.size()), static_cast<int>(m_pendingKey.size()));
    return Reply();
  }
  const std::string certKey = CertUtils::ExtractPubKeyFromCertPem(certPem);
  if (certKey.empty() || certKey != CertUtils::ExtractPubKey(m_pendingKey)) {
    KLOG_ERROR(
        "[CertManagerModule] Private key does not match given cert! Abort certificate "
        "installation");
    return Reply();
  }

  bool localDone = true;
  if (request.localinstall())
    localDone = m_localStore.StorePKCS12(m_pendingKey, certPem, devReg) == 0;
  bool storeDone = true;
  if (request.certmgrinstall()) {
    storeDone = m_certStore && m_certStore->InstallClientCert(certPem, m_pendingKey, devReg);
  }
  if (localDone && storeDone) {
    m_certSetting->AddUserCertFingerprint(fingerprint, SettingScope(devReg));
    return {kDone, "", ""};
  }

  // Only the certificate just installed goes: other certificates whose
  // subject holds the same name stay.
  KLOG_WARN("[CertManagerModule] install cert failed, start to delete cert:%s", cn.c_str());
  if (request.certmgrinstall() && m_certStore) {
    m_certStore->DeleteCertByThumbprint(fingerprint, devReg);
  }
  if (request.localinstall()) m_localStore.DeleteCertByThumbprint(fingerprint, devReg);
  return Reply();
}

CertManagerModule::Reply CertManagerModule::DeleteClientCert(const std::string&,
                                                             const std::string& data) {
  CertManagerPB::CertQueryRequest request;
  if (!request.ParseFromString(data)) return Reply();
  KLOG_INFO("[CertManagerModule] HandleCommandDelCertByCN: src=%d, system=%d", request.src(),
            request.issystem());
  // An empty subject text would match, and delete, every certificate.
  if (request.certcn().empty()) {
    KLOG_ERROR("[CertManagerModule] HandleCommandDelCertByCN: empty cn refused");
    return Reply();
  }
  korva::sdk::CertStoreAdapter* store = GetCertStore(request.src());
  if (store == nullptr || !store->DeleteCerts(request.certcn(), request.issystem())) {
    return Reply();
  }
  return {kDone, "", ""};
}

CertManagerModule::Reply CertManagerModule::SignBlob(const std::string&, const std::string& data) {
  if (!m_certStore) return Reply();
  CertManagerPB::BlobSignRequest request;
  if (!request.ParseFromString(data) || request.certcn().empty() || request.blob().empty()) {
    return Reply();
  }
  const std::vector<uint8_t> blob(request.blob().begin(), request.blob().end());
  std::vector<uint8_t> signature;
  if (!m_certStore->Sign(request.certcn(), blob, signature, request.algorithm(),
                         request.paddingscheme(), request.issystem())) {
    return Reply();
  }
  CertManagerPB::BlobSignResponse response;
  response.set_signature(signature.data(), signature.size());
  return {kDone, response.SerializeAsString(), "CORE_CMD_SIGN_BLOB"};
}

// ---- Queries -----------------------------------------------------------------------

CertManagerModule::Reply CertManagerModule::QueryClientCert(const std::string&,
                                                            const std::string& data) {
  CertManagerPB::CertQueryRequest request;
  if (!request.ParseFromString(data)) return Reply();
  KLOG_INFO("[CertManagerModule] HandleQueryCert: src=%d, system=%d", request.src(),
            request.issystem());
  korva::sdk::CertStoreAdapter* store = GetCertStore(request.src());
  if (store == nullptr) return Reply();
  const std::vector<std::string> pems = store->LoadCerts(request.certcn(), request.issystem());
  if (pems.empty()) return Reply();
  CertManagerPB::CertQueryResponse response;
  for (const std::string& pem : pems) response.add_certpem(pem);
  response.set_issystem(request.issystem());
  return {kDone, response.SerializeAsString(), ""};
}

CertManagerModule::Reply CertManagerModule::QueryFingerprint(const std::string&,
                                                             const std::string& data) {
  CertManagerPB::CertQueryRequest request;
  if (!request.ParseFromString(data)) return Reply();
  KLOG_INFO("[CertManagerModule] query cert cn=%s in %s store, src=%d", request.certcn().c_str(),
            ScopeText(request.issystem()), request.src());
  korva::sdk::CertStoreAdapter* store = GetCertStore(request.src());
  if (store == nullptr) return Reply();
  const std::vector<std::string> pems = store->LoadCerts(request.certcn(), request.issystem());
  if (pems.empty()) {
    KLOG_ERROR("[CertManagerModule] not found cert in certStore");
    return Reply();
  }
  for (const std::string& pem : pems) {
    const std::string fingerprint = CertUtils::GetFingerprintFromPem(pem);
    if (fingerprint.empty()) continue;
    KLOG_INFO("[CertManagerModule] query fingerprint res=%s", fingerprint.c_str());
    return {kDone, fingerprint, "CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT"};
  }
  return Reply();
}

CertManagerModule::Reply CertManagerModule::QuerySerials(const std::string&,
                                                         const std::string& data) {
  CertManagerPB::CertQueryRequest request;
  if (!request.ParseFromString(data)) return Reply();
  KLOG_INFO("[CertManagerModule] query cert sn by cn=%s in %s store, src=%d",
            request.certcn().c_str(), ScopeText(request.issystem()), request.src());
  korva::sdk::CertStoreAdapter* store = GetCertStore(request.src());
  if (store == nullptr) return Reply();
  const auto serials = store->GetCertsSN(request.certcn(), request.issystem());
  if (serials.empty()) {
    KLOG_ERROR("[CertManagerModule] not found cert sn in certStore, cn:%s",
               request.certcn().c_str());
    return Reply();
  }
  CertManagerPB::CertSNQueryResponse response;
  for (const auto& [serial, user] : serials) {
    CertManagerPB::CertSN* entry = response.add_certsns();
    entry->set_sn(serial);
    entry->set_username(user);
  }
  return {kDone, response.SerializeAsString(), "CORE_CMD_QUERY_CLIENT_CERT_SN"};
}

CertManagerModule::Reply CertManagerModule::QueryTimes(const std::string&,
                                                       const std::string& data) {
  CertManagerPB::CertQueryRequest request;
  if (!request.ParseFromString(data)) return Reply();
  KLOG_INFO(
      "[CertManagerModule] HandleCertTimeQueryCmd query cert time by cn=%s in %s store, src=%d",
      request.certcn().c_str(), ScopeText(request.issystem()), request.src());
  korva::sdk::CertStoreAdapter* store = GetCertStore(request.src());
  if (store == nullptr) return Reply();
  const auto times = store->GetCertsTimes(request.certcn(), request.issystem());
  if (times.empty()) {
    KLOG_ERROR("[CertManagerModule] HandleCertTimeQueryCmd not found cert time in certStore, cn:%s",
               request.certcn().c_str());
    return Reply();
  }
  CertManagerPB::CertTimeQueryResponse response;
  response.set_requestid(request.requestid());
  response.set_issystem(request.issystem());
  for (const auto& [start, end] : times) {
    KLOG_INFO("[CertManagerModule] HandleCertTimeQueryCmd cert start time:%lld, end time:%lld",
              static_cast<long long>(start), static_cast<long long>(end));
    CertManagerPB::CertTime* entry = response.add_certtimes();
    entry->set_starttime(start);
    entry->set_endtime(end);
  }
  return {kDone, response.SerializeAsString(), "CORE_CMD_QUERY_CLIENT_CERT_TIME"};
}

// ---- Deletions, root CAs and CRLs -------------------------------------------------------

CertManagerModule::Reply CertManagerModule::DeleteByFingerprint(const std::string&,
                                                                const std::string& data) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(data.data(), data.data() + data.size(), &root, &errors)) {
    KLOG_ERROR("[CertManagerModule] Module %s failed to parse fingerPrint!", module_id().c_str());
    return Reply();
  }
  std::string fingerprint;
  bool machine = false;
  try {
    fingerprint = Lower(root["fingerprint"].asString());
    machine = root.isMember("certType") && root["certType"].asString() == "1";
  } catch (const std::exception& e) {
    KLOG_ERROR(
        "[CertManagerModule] HandleDeleteCertByFinger: Exception %s thrown when parsing "
        "fingerprint %s",
        e.what(), data.c_str());
    return Reply();
  }
  if (m_certStore && m_certStore->DeleteCertByThumbprint(fingerprint, machine)) {
    KLOG_INFO("[CertManagerModule] HandleDeleteCertByFinger: delete cert success %s",
              fingerprint.c_str());
  }
  if (m_localStore.DeleteCertByThumbprint(fingerprint, machine)) {
    KLOG_INFO("[CertManagerModule] HandleDeleteCertByFinger: delete local cert success %s",
              fingerprint.c_str());
  }
  return {kDone, "", ""};
}

CertManagerModule::Reply CertManagerModule::DeleteCa(const std::string&, const std::string& data) {
  if (data.empty()) {
    KLOG_ERROR("[CertManagerModule] HandleDeleteCaByFinger: finger empty");
    return Reply();
  }
  if (!m_certStore) {
    KLOG_ERROR("[CertManagerModule] HandleDeleteCaByFinger: m_certStore nil");
    return Reply();
  }
  if (m_certStore->DeleteCertByThumbprint(data, true)) {
    KLOG_INFO("[CertManagerModule] HandleDeleteCaByFinger: delete cert success %s", data.c_str());
  }
  return {kDone, "", ""};
}

bool CertManagerModule::InstallRootCa(const std::string& pem) {
  // Recorded on disk before it is trusted: a stop between the two leaves a
  // record of a CA not installed (harmless at removal), never a trusted CA
  // that no record names. A CA whose record cannot be stored is not
  // trusted.
  const std::string recorded = CertUtils::GetFingerprintFromPem(pem);
  if (recorded.empty() ||
      !m_certSetting->UpdateSettingOfRootCA(recorded, CertSettingManager::kGlobalScope)) {
    KLOG_ERROR("[CertManagerModule] root CA %s not installed: its record could not be stored",
               recorded.c_str());
    return false;
  }
  std::string fingerprint;
  if (!m_certStore || !m_certStore->InstallRootCA(pem, fingerprint)) return false;
  if (fingerprint != recorded) {
    m_certSetting->UpdateSettingOfRootCA(fingerprint, CertSettingManager::kGlobalScope);
  }
  KLOG_INFO("[CertManagerModule] HandleInstallRootCA: install Root CA success %s",
            fingerprint.c_str());
  return true;
}

bool CertManagerModule::RootCaTrusted(const std::string& pem) {
  std::string thumbprint = CertUtils::GetFingerprintFromPem(pem);
  std::transform(thumbprint.begin(), thumbprint.end(), thumbprint.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct stat st;
  return !thumbprint.empty() &&
         stat((SystemTrustAnchors::Folder() + "/" + thumbprint + ".crt").c_str(), &st) == 0;
}

bool CertManagerModule::RootCaRecorded(const std::string& pem) {
  const std::string fingerprint = CertUtils::GetFingerprintFromPem(pem);
  const CertSettings settings = m_certSetting->LoadSettings(CertSettingManager::kGlobalScope);
  for (const std::string& recorded : settings.rootCAFingerprints) {
    if (strcasecmp(recorded.c_str(), fingerprint.c_str()) == 0) return true;
  }
  return false;
}

CertManagerModule::Reply CertManagerModule::InstallRootCaCommand(const std::string&,
                                                                 const std::string& data) {
  return {InstallRootCa(data) ? kDone : kFailed, "", ""};
}

CertManagerModule::Reply CertManagerModule::InstallRootCaCrl(const std::string&,
                                                             const std::string& data) {
  std::string fingerprint;
  if (!m_certStore || !m_certStore->InstallRootCACRL(data, fingerprint)) {
    KLOG_INFO("[CertManagerModule] HandleInstallRootCACRL: install ca crl failed %s", data.c_str());
    return Reply();
  }
  m_certSetting->UpdateSettingOfCRL(fingerprint, CertSettingManager::kGlobalScope);
  KLOG_INFO("[CertManagerModule] HandleInstallRootCACRL: install ca crl success %s", data.c_str());
  return {kDone, "", ""};
}

// ---- The local CA and PKCS#12 stores ------------------------------------------------------

void CertManagerModule::LogWhereTheRootCaIsTrusted(const std::string& path) {
  if (SystemTrustAnchors::IsLocal()) {
    KLOG_INFO(
        "[CertManagerModule] root CA \"%s\" is trusted only in %s, not by this machine; a "
        "test client trusts it with: curl --cacert \"%s\" ...",
        path.c_str(), SystemTrustAnchors::Folder().c_str(), path.c_str());
  } else {
    KLOG_INFO("[CertManagerModule] root CA \"%s\" is trusted through %s", path.c_str(),
              SystemTrustAnchors::Folder().c_str());
  }
}

CertManagerModule::Reply CertManagerModule::GenerateRootCa(const std::string&,
                                                           const std::string& data) {
  CertManagerPB::GenerateRootCARequest request;
  if (!request.ParseFromString(data)) {
    KLOG_ERROR("[CertManagerModule] parse GenerateRootCARequest failed");
    return Reply();
  }
  KLOG_INFO("[CertManagerModule] generate root CA, allUsers=%d", request.allusers());
  CertManagerPB::GenerateRootCAResponse response;
  std::string pem;
  bool existed = false;
  std::string replaced;
  const std::string path = m_localStore.GenerateRootCA(request.allusers(), pem, existed, &replaced);
  if (!replaced.empty() && m_certStore && m_certStore->DeleteCertByThumbprint(replaced, true)) {
    KLOG_INFO("[CertManagerModule] trust entry of the replaced root CA %s removed",
              replaced.c_str());
  }
  if (path.empty()) {
    response.set_result(kRootCaNotGenerated);
    response.set_message("generate root CA failed");
  } else if (existed && RootCaRecorded(pem) && RootCaTrusted(pem)) {
    KLOG_INFO("[CertManagerModule] root CA already exists, skip installation");
    response.set_message("root CA reused");
    response.set_reused(true);
  } else if (existed) {
    // Made before, but a stop came before its record, or its install
    // failed and was taken back: installed (again) and recorded now.
    KLOG_WARN("[CertManagerModule] root CA %s exists but is not recorded or not trusted: "
              "installing and recording it",
              path.c_str());
    if (!InstallRootCa(pem)) {
      response.set_result(kRootCaNotInstalled);
      response.set_message("root CA exists but install failed");
    } else {
      response.set_message("root CA reused");
      response.set_reused(true);
    }
  } else if (!InstallRootCa(pem)) {
    KLOG_ERROR("[CertManagerModule] install root CA failed after generation");
    response.set_result(kRootCaNotInstalled);
    response.set_message("generate root CA succeeded but install failed");
  } else {
    KLOG_INFO("[CertManagerModule] root CA generated and installed successfully");
    response.set_message("root CA generated");
  }
  if (response.result() == kDone) {
    response.set_certpath(path);
    response.set_certpem(pem);
    LogWhereTheRootCaIsTrusted(path);
  }
  return {response.result(), response.SerializeAsString(), ""};
}

CertManagerModule::Reply CertManagerModule::GenerateSignedCert(const std::string&,
                                                               const std::string& data) {
  CertManagerPB::GenerateSignedCertRequest request;
  if (!request.ParseFromString(data)) {
    KLOG_ERROR("[CertManagerModule] parse GenerateSignedCertRequest failed");
    return Reply();
  }
  KLOG_INFO("[CertManagerModule] generate signed cert, cn=%s", request.cn().c_str());
  const std::vector<std::string> sans(request.sanentries().begin(), request.sanentries().end());
  std::string certPem;
  std::string keyPem;
  CertManagerPB::GenerateSignedCertResponse response;
  response.set_result(m_localStore.GenerateSignedCert(request.cn(), sans, certPem, keyPem));
  if (response.result() != kDone) {
    response.set_message("generate signed cert failed");
  } else {
    response.set_certpem(certPem);
    response.set_keypem(keyPem);
    std::vector<uint8_t> certDer;
    std::vector<uint8_t> keyDer;
    if (CertLocalManager::CertPemToDer(certPem, certDer) == 0 &&
        CertLocalManager::KeyPemToDer(keyPem, keyDer) == 0) {
      response.set_certder(certDer.data(), certDer.size());
      response.set_keyder(keyDer.data(), keyDer.size());
    }
    SecureWipe(keyDer);
  }
  SecureClearString(keyPem);
  std::string serialized = response.SerializeAsString();
  return {response.result(), std::move(serialized), ""};
}

CertManagerModule::Reply CertManagerModule::QueryLocalPkcs12(const std::string&,
                                                             const std::string& data) {
  CertManagerPB::LocalPKCS12QueryRequest request;
  if (!request.ParseFromString(data)) return Reply();
  KLOG_INFO("[CertManagerModule] query pkcs12 by cn=%s, all users=%d", request.cn().c_str(),
            request.allusers());
  CertUtils::PKeyPtr key;
  CertUtils::X509Ptr cert;
  if (m_localStore.ParsePKCS12(request.cn(), key, cert, request.allusers()) != 0) return Reply();
  const std::string certPem = CertUtils::X509ToPEM(cert.get());
  std::string keyPem = CertUtils::PrivateKeyToPEM(key.get());
  if (certPem.empty() || keyPem.empty()) {
    SecureClearString(keyPem);
    return Reply();
  }
  CertManagerPB::LocalPKCS12QueryResponse response;
  response.set_certpem(certPem);
  response.set_privatekeypem(keyPem);
  SecureClearString(keyPem);
  std::string serialized = response.SerializeAsString();
  return {kDone, std::move(serialized), ""};
}

CertManagerModule::Reply CertManagerModule::UpdateLocalPkcs12Pwd(const std::string&,
                                                                 const std::string& data) {
  CertManagerPB::LocalPKCS12PwdUpdateRequest request;
  if (!request.ParseFromString(data)) return Reply();
  KLOG_INFO("[CertManagerModule] update pkcs12 by cn=%s, all users=%d", request.cn().c_str(),
            request.allusers());
  return {m_localStore.UpdatePKCS12Pwd(request.cn(), request.allusers()) == 0 ? kDone : kFailed, "",
          ""};
}

CertManagerModule::Reply CertManagerModule::DeleteLocalPkcs12(const std::string&,
                                                              const std::string& data) {
  CertManagerPB::LocalPKCS12DeleteRequest request;
  if (!request.ParseFromString(data)) return Reply();
  KLOG_INFO("[CertManagerModule] delete pkcs12 by cn=%s", request.cn().c_str());
  m_localStore.DeleteCerts(request.cn(), request.allusers());
  return {kDone, "", ""};
}

}  // namespace korva
