#include "CertSettingManager.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <stdexcept>

#include "korva/sdk/KoPayload.h"
#include "korva_settings_manager.pb.h"
#include "log/LogUtils.h"

namespace {

constexpr char kOwner[] = "cert_settings";
constexpr char kUserCerts[] = "userCertFingerprints";
constexpr char kRootCas[] = "rootCAFingerprints";
constexpr char kCrls[] = "certCRLFingerprints";

std::string DataText(korva::IKoPayload* payload) {
  if (payload == nullptr || payload->GetData() == nullptr) return std::string();
  return std::string(payload->GetData(), payload->GetDataLength());
}

// Every element of `member` (an array's elements or an object's values) as
// text into `into`; throws for an element that is an array or an object.
void ReadList(const Json::Value& member, std::set<std::string>& into) {
  if (member.isNull()) return;
  if (!member.isArray() && !member.isObject()) {
    throw std::runtime_error("a list is neither an array nor an object");
  }
  for (const Json::Value& element : member) into.insert(element.asString());
}

void WriteList(const std::set<std::string>& list, const char* name, Json::Value& root) {
  if (list.empty()) return;
  Json::Value array(Json::arrayValue);
  for (const std::string& item : list) array.append(item);
  root[name] = array;
}

}  // namespace

CertSettingManager::CertSettingManager(std::string moduleId, korva::IKoModuleCallback* host)
    : m_moduleId(std::move(moduleId)), m_host(host) {}

std::string CertSettingManager::GetSettingPath(const std::string& scope) {
  return std::string(kOwner) + "::" + scope;
}

CertSettings CertSettingManager::LoadSettings(const std::string& scope) {
  CertSettings settings;
  if (!Load(scope, settings)) return CertSettings();
  return settings;
}

bool CertSettingManager::Load(const std::string& scope, CertSettings& settings) {
  settings = CertSettings();
  const std::string path = GetSettingPath(scope);
  korva::KoObjectPtr<korva::KoPayload> query(korva::KoPayload::Create());
  int32_t result = -1;
  korva::KoObjectPtr<korva::IKoPayload> answer;
  if (query && m_host) {
    query->SetText("CORE_CMD_QUERY_SETTING", path.c_str());
    answer = korva::KoObjectPtr<korva::IKoPayload>(
        m_host->PostSyncCommand(m_moduleId.c_str(), query.Get(), &result, kQueryTimeoutMs));
  }
  if (result != 0 || !answer) {
    KLOG_ERROR("[CertSettingManager] LoadSettings(%s) error(%d)", path.c_str(), result);
    return false;
  }
  SettingsManagerPB::QuerySettingResponse response;
  const std::string data = DataText(answer.Get());
  if (!response.ParseFromString(data)) {
    KLOG_ERROR("[CertSettingManager] LoadSettings(%s) parse(%s) error", path.c_str(), data.c_str());
    return false;
  }
  KLOG_INFO("[CertSettingManager] LoadSettings(%s) content(%s)", path.c_str(),
            response.value().c_str());
  // A setting that was never written answers an empty value.
  if (response.value().empty()) return true;
  return ParseFromJsonString(response.value(), settings);
}

std::string CertSettingManager::SetRequest(const std::string& scope,
                                           const CertSettings& settings) const {
  SettingsManagerPB::SetSettingRequest request;
  request.set_path(GetSettingPath(scope));
  request.set_value(ToJsonString(settings));
  request.set_isstring(false);
  return request.SerializeAsString();
}

bool CertSettingManager::StoreSettings(const std::string& scope, const CertSettings& settings) {
  const std::string data = SetRequest(scope, settings);
  korva::KoObjectPtr<korva::KoPayload> command(korva::KoPayload::Create());
  int32_t result = -1;
  korva::KoObjectPtr<korva::IKoPayload> answer;
  if (command && m_host) {
    command->SetData("CORE_CMD_SET_SETTING", data.data(), static_cast<uint32_t>(data.size()));
    answer = korva::KoObjectPtr<korva::IKoPayload>(
        m_host->PostSyncCommand(m_moduleId.c_str(), command.Get(), &result, kStoreTimeoutMs));
  }
  if (result != 0 || !answer || answer->GetErrorCode() != 0) {
    KLOG_ERROR("[CertSettingManager] StoreSettings(%s) error(%d)",
               GetSettingPath(scope).c_str(), result != 0 || !answer ? result
                                                                     : answer->GetErrorCode());
    return false;
  }
  return true;
}

void CertSettingManager::SaveSettings(const std::string& scope, const CertSettings& settings) {
  const std::string data = SetRequest(scope, settings);
  korva::KoObjectPtr<korva::KoPayload> command(korva::KoPayload::Create());
  if (!command || !m_host) return;
  command->SetData("CORE_CMD_SET_SETTING", data.data(), static_cast<uint32_t>(data.size()));
  m_host->PostCommand(m_moduleId.c_str(), command.Get());
}

bool CertSettingManager::Update(const std::string& scope, std::set<std::string> CertSettings::*list,
                                const std::string& fingerprint, bool add, const char* logFormat,
                                bool durable) {
  CertSettings settings;
  if (!Load(scope, settings)) {
    KLOG_ERROR("[CertSettingManager] %s not recorded: the lists of %s could not be read",
               fingerprint.c_str(), scope.c_str());
    return false;
  }
  std::set<std::string>& entries = settings.*list;
  const bool present = entries.count(fingerprint) != 0;
  if (add == present) return true;
  KLOG_INFO(logFormat, fingerprint.c_str());
  if (add) {
    entries.insert(fingerprint);
  } else {
    entries.erase(fingerprint);
  }
  if (durable) return StoreSettings(scope, settings);
  SaveSettings(scope, settings);
  return true;
}

bool CertSettingManager::UpdateSettingOfRootCA(const std::string& fingerprint,
                                               const std::string& scope) {
  return Update(scope, &CertSettings::rootCAFingerprints, fingerprint, true,
                "[CertSettingManager] Add rootCAFingerprint(%s)", true);
}

void CertSettingManager::UpdateSettingOfCRL(const std::string& fingerprint,
                                            const std::string& scope) {
  Update(scope, &CertSettings::certCRLFingerprints, fingerprint, true,
         "[CertSettingManager] Add CRLFingerprint(%s)");
}

void CertSettingManager::UpdateUserCertFingerprint(const std::string& fingerprint,
                                                   const std::string& scope, bool add) {
  std::string lower = fingerprint;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Update(scope, &CertSettings::userCertFingerprints, lower, add,
         add ? "[CertSettingManager] Add userCertFingerprint(%s)"
             : "[CertSettingManager] Del userCertFingerprint(%s)");
}

bool CertSettingManager::ParseFromJsonString(const std::string& text, CertSettings& settings) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string error;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &error)) {
    KLOG_ERROR("[CertSettingManager] ParseFromStr(%s) error(%s)", text.c_str(), error.c_str());
    return false;
  }
  return ParseFromJson(value, settings);
}

bool CertSettingManager::ParseFromJson(const Json::Value& value, CertSettings& settings) {
  try {
    if (!value.isObject() && !value.isNull()) {
      throw std::runtime_error("the value is neither an object nor null");
    }
    ReadList(value[kUserCerts], settings.userCertFingerprints);
    ReadList(value[kRootCas], settings.rootCAFingerprints);
    ReadList(value[kCrls], settings.certCRLFingerprints);
    return true;
  } catch (const std::exception& e) {
    KLOG_ERROR("[CertSettingManager] ParseFromJson failed, get exception:%s", e.what());
    settings = CertSettings();
    return false;
  }
}

std::string CertSettingManager::ToJsonString(const CertSettings& settings) {
  Json::Value root;  // null while every list is empty
  WriteList(settings.userCertFingerprints, kUserCerts, root);
  WriteList(settings.rootCAFingerprints, kRootCas, root);
  WriteList(settings.certCRLFingerprints, kCrls, root);
  return Json::writeString(Json::StreamWriterBuilder(), root);
}
