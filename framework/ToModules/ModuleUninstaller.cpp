#include "framework/ToModules/ModuleUninstaller.h"

#include <json/json.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <ios>
#include <memory>
#include <optional>
#include <vector>

#include "common/MachineIdUtils.h"
#include "log/LogUtils.h"
#include "platform/CertStoreDir.h"
#include "platform/JsonText.h"
#include "platform/SystemTrustAnchors.h"
#include "security/cert/CertUtils.h"
#include "security/cert/LocalRootCaName.h"

namespace korva {
namespace {

// The text of a list element: texts as they are, numbers and true/false as
// their text. Null, objects and arrays have none.
std::optional<std::string> ElementText(const Json::Value& element) {
  if (element.isString() || element.isNumeric() || element.isBool()) return element.asString();
  return std::nullopt;
}

// Calls `remove` with each fingerprint of the list `key` of `lists`.
void ForEachFingerprint(const Json::Value& lists, const char* key,
                        const std::function<void(const std::string&)>& remove) {
  const Json::Value* list = lists.find(key, key + std::char_traits<char>::length(key));
  if (list == nullptr || !list->isArray()) return;
  for (const Json::Value& element : *list) {
    if (std::optional<std::string> fingerprint = ElementText(element)) remove(*fingerprint);
  }
}

// Whether `cert` is the agent's own root CA: self-issued, with its name.
bool IsLocalRootCa(const X509* cert) {
  return cert != nullptr && CertUtils::GetCommonName(cert) == sdk::kLocalRootCaName &&
         X509_check_issued(const_cast<X509*>(cert), const_cast<X509*>(cert)) == X509_V_OK;
}

}  // namespace

void ModuleUninstaller::DeleteUnlistedLocalRootCas(sdk::CertStoreAdapter& store) {
  // A stop between trusting the CA and recording it leaves it unlisted.
  std::vector<std::string> found;
  if (std::unique_ptr<CertStoreDir> root =
          CertStoreDir::Open(CertStoreDir::Location::kLocalMachine, "ROOT")) {
    for (const CertStoreDir::Item& item : root->Certificates()) {
      const auto* in = reinterpret_cast<const unsigned char*>(item.der.data());
      CertUtils::X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(item.der.size())));
      if (IsLocalRootCa(cert.get())) found.push_back(item.thumbprint);
    }
  }
  std::error_code error;
  const std::string trust = SystemTrustAnchors::Folder();
  for (const auto& entry : std::filesystem::directory_iterator(trust, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".crt") != 0) continue;
    CertUtils::X509Ptr cert = CertUtils::PEMToX509(m_fileUtils.GetFileContent(
        entry.path().string(), 0, std::ios::binary));
    if (IsLocalRootCa(cert.get())) found.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (const std::string& thumbprint : found) {
    KLOG_INFO("[ModuleUninstaller] Found the agent's root CA %s in the system trust",
              thumbprint.c_str());
    DeleteRootCA(store, thumbprint);
    SystemTrustAnchors::Remove(thumbprint);
  }
}

bool ModuleUninstaller::DeleteUserCert(const char* path) {
  const std::string file = path == nullptr ? std::string() : path;
  KLOG_INFO("[ModuleUninstaller] DeleteUserCert config file %s.", file.c_str());
  const std::string text = m_fileUtils.GetFileContent(file, 0, std::ios::binary);
  if (text.empty()) return false;
  Json::Value root;
  std::string error;
  if (!JsonText::Parse(text, root, &error)) {
    KLOG_ERROR("[ModuleUninstaller] DeleteUserCert failed when parsing json, error=%s.",
               error.c_str());
    return false;
  }
  std::unique_ptr<sdk::CertStoreAdapter> store = sdk::CertStoreAdapter::Create();
  if (!store) {
    KLOG_ERROR("[ModuleUninstaller] DeleteUserCert failed certStore is nullptr");
    return false;
  }

  // Members of a root that is not an object have no names: none is taken.
  std::vector<std::string> users =
      root.isObject() ? root.getMemberNames() : std::vector<std::string>();
  std::sort(users.begin(), users.end());
  for (const std::string& user : users) {
    const Json::Value& lists = root[user];
    if (!lists.isObject()) continue;
    ForEachFingerprint(lists, "userCertFingerprints", [&](const std::string& fingerprint) {
      DeleteCert(*store, user, fingerprint);
    });
    ForEachFingerprint(lists, "certCRLFingerprints",
                       [&](const std::string& fingerprint) { DeleteCRL(*store, fingerprint); });
    ForEachFingerprint(lists, "rootCAFingerprints",
                       [&](const std::string& fingerprint) { DeleteRootCA(*store, fingerprint); });
  }

  DeleteUnlistedLocalRootCas(*store);

  const std::string deviceId = MachineIdUtils::GetMachineId(false);
  KLOG_INFO("[ModuleUninstaller] Delete device cert device id: %s.", deviceId.c_str());
  DeleteDeviceCert(*store, deviceId, true);
  return true;
}

bool ModuleUninstaller::DeleteCRL(sdk::CertStoreAdapter& store, const std::string& fingerprint) {
  KLOG_INFO("[ModuleUninstaller] DeleteCRL fingerprint(%s)", fingerprint.c_str());
  return store.DeleteCRLByFingerprint(fingerprint, true);
}

bool ModuleUninstaller::DeleteCert(sdk::CertStoreAdapter& store, const std::string& user,
                                   const std::string& fingerprint) {
  KLOG_INFO("[ModuleUninstaller] DeleteCert fingerprint(%s) user(%s)", fingerprint.c_str(),
            user.c_str());
  return store.DeleteCertByThumbprint(fingerprint, user == kGlobalUser);
}

bool ModuleUninstaller::DeleteRootCA(sdk::CertStoreAdapter& store, const std::string& fingerprint) {
  KLOG_INFO("[ModuleUninstaller] DeleteRootCA fingerprint(%s)", fingerprint.c_str());
  return store.DeleteCertByThumbprint(fingerprint, true);
}

bool ModuleUninstaller::DeleteDeviceCert(sdk::CertStoreAdapter& store, const std::string& subject,
                                         bool systemStore) {
  if (subject.empty()) {
    KLOG_ERROR("[ModuleUninstaller] Delete device cert skipped: no device id.");
    return false;
  }
  return store.DeleteCerts(subject, systemStore);
}

}  // namespace korva
