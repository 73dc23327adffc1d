// Deletion of certificates and CRLs by their SHA-1 fingerprint.
#include <string>

#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "security/cert/windows/WinCertStore.h"

namespace korva::sdk {
namespace {

bool IsHexText(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

bool WinCertStore::DeleteCertByThumbprint(const std::string& thumbprint, bool systemStore) {
  if (DeleteCertByThumbprintWithApi(thumbprint, systemStore)) return true;
  return DeleteOtherUserCert(thumbprint);
}

bool WinCertStore::DeleteCertByThumbprintWithApi(const std::string& thumbprint, bool systemStore) {
  unsigned char hash[kSha1Length];
  uint32_t length = kSha1Length;
  if (!HexStringToBytes(thumbprint, hash, length)) {
    KLOG_ERROR("Invalid thumbprint format.");
    return false;
  }
  Impersonation asUser;
  if (!systemStore && !Impersonate(asUser.active)) return false;

  const std::string hashText = BytesToHexString(hash, length);
  // Both stores are opened before either is searched.
  std::unique_ptr<CertStoreDir> client = OpenStore(mClientStoreName, LocationOf(systemStore));
  const uint32_t clientError = GetLastError();
  std::unique_ptr<CertStoreDir> root =
      OpenStore(mRootStoreName, CertStoreDir::Location::kLocalMachine);
  const uint32_t rootError = GetLastError();

  SetLastError(clientError);
  const bool fromClient = DeleteCertificate(client.get(), hashText, thumbprint);
  SetLastError(rootError);
  const bool fromRoot = DeleteCertificate(root.get(), hashText, thumbprint);
  return fromClient || fromRoot;
}

bool WinCertStore::DeleteCertificate(CertStoreDir* store, const std::string& hash,
                                     const std::string& thumbprint) {
  if (store == nullptr) {
    KLOG_ERROR("CertOpenStore failed err: 0x%.8X", GetLastError());
    return false;
  }
  if (!store->FindCertificate(hash)) {
    KLOG_INFO("Certificate(%s) not in root.", thumbprint.c_str());
    return false;
  }
  if (!store->DeleteCertificate(hash)) {
    KLOG_ERROR("Failed to delete certificate: %s", thumbprint.c_str());
    return false;
  }
  KLOG_INFO("Certificate deleted successfully: %s", thumbprint.c_str());
  return true;
}

bool WinCertStore::DeleteOtherUserCert(const std::string& thumbprint) {
  // Runs as the service itself, in folders that users own: the thumbprint
  // becomes part of a file name only when it is hex digits alone.
  if (IsHexText(thumbprint)) {
    for (uid_t uid : CertStoreDir::UserScopes()) {
      std::string path;
      switch (CertStoreDir::DeleteUserCertificateFile(uid, "MY", thumbprint, &path)) {
        case CertStoreDir::FileRemoval::kRemoved:
          KLOG_INFO("Remove Cert in path:%s", path.c_str());
          return true;
        case CertStoreDir::FileRemoval::kFailed:
          KLOG_ERROR("Remove Cert in path:%s failed, error:%s", path.c_str(),
                     std::to_string(GetLastError()).c_str());
          return false;
        case CertStoreDir::FileRemoval::kNotFound:
          break;
      }
    }
  }
  KLOG_ERROR("Can't find Cert in User Space.");
  return false;
}

bool WinCertStore::DeleteCRLByFingerprint(const std::string& fingerprint, bool systemStore) {
  unsigned char hash[kSha1Length];
  uint32_t length = kSha1Length;
  if (!HexStringToBytes(fingerprint, hash, length)) {
    KLOG_ERROR("[WinCertStore] DeleteCRLByFingerprint fail with invalid fingerprint(%s)",
               fingerprint.c_str());
    return false;
  }
  Impersonation asUser;
  if (!systemStore && !Impersonate(asUser.active)) return false;
  std::unique_ptr<CertStoreDir> store = OpenStore(mRootStoreName, LocationOf(systemStore));
  if (!store) {
    KLOG_ERROR("[WinCertStore] DeleteCRLByFingerprint fail(%lu) when CertOpenStore",
               static_cast<unsigned long>(GetLastError()));
    return false;
  }
  const std::string wanted = BytesToHexString(hash, length);
  for (const CertStoreDir::Item& crl : store->Crls()) {
    std::string crlFingerprint;
    if (!GetCRLFingerprint(crl.der, crlFingerprint)) return false;
    if (crlFingerprint != wanted) continue;
    if (!store->DeleteCrl(crl.thumbprint)) {
      KLOG_ERROR("[WinCertStore] DeleteCRLByFingerprint(%s) fail(%lu)", fingerprint.c_str(),
                 static_cast<unsigned long>(GetLastError()));
      return false;
    }
    KLOG_INFO("[WinCertStore] DeleteCRLByFingerprint(%s) success", fingerprint.c_str());
    return true;
  }
  KLOG_WARN("[WinCertStore] DeleteCRLByFingerprint(%s) not found", fingerprint.c_str());
  return true;
}

}  // namespace korva::sdk
