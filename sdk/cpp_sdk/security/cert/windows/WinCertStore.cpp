// Scope and impersonation, decoding of PEM texts, fingerprints, and the
// installation of client certificates, root CA certificates and CRLs.
#include "security/cert/windows/WinCertStore.h"

#include <openssl/decoder.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "base/SecureMemset.h"
#include "base/StringOperation.h"
#include "common/ProcessUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/UserToken.h"
#include "security/CryptoUtils.h"
#include "security/account/AccountUtils.h"

namespace korva::sdk {
namespace {

int LastErrorCode() { return static_cast<int>(GetLastError()); }

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The bytes of a PEM text, with or without its BEGIN and END lines;
// whitespace between Base64 characters is allowed. Empty when it does not
// decode.
std::string DecodeBase64Any(const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::string();
  if (text.find("-----BEGIN ") != std::string::npos) {
    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    std::string bytes;
    if (in && PEM_read_bio(in.get(), &name, &header, &data, &length) == 1) {
      bytes.assign(reinterpret_cast<char*>(data), static_cast<size_t>(length));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return bytes;
  }
  std::string base64;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') continue;
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!alphabet) return std::string();
    base64.push_back(c);
  }
  if (base64.empty() || base64.size() % 4 != 0) return std::string();
  unsigned char* decoded = nullptr;
  int length = 0;
  if (CryptoUtils::Base64Decode(base64, &decoded, &length) != 0) return std::string();
  std::string bytes(reinterpret_cast<char*>(decoded), static_cast<size_t>(length));
  free(decoded);
  return bytes;
}

// The DER of the one certificate (or CRL) at the start of `bytes`, as many
// bytes as it takes; nullopt when none parses.
template <typename Object, Object* (*Parse)(Object**, const unsigned char**, long),
          void (*Free)(Object*)>
std::optional<std::string> ParsedPrefix(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(LONG_MAX)) return std::nullopt;
  const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* next = start;
  Object* object = Parse(nullptr, &next, static_cast<long>(bytes.size()));
  if (object == nullptr) return std::nullopt;
  Free(object);
  return bytes.substr(0, static_cast<size_t>(next - start));
}

std::string Sha1Hex(const std::string& der) {
  if (der.size() > static_cast<size_t>(INT_MAX)) return std::string();
  return CertUtils::GetSha1Hex(reinterpret_cast<const unsigned char*>(der.data()),
                               static_cast<int>(der.size()));
}

std::string CommonNameOf(const std::string& der) {
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  CertUtils::X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
  const CertUtils::SubjectMap subject =
      CertUtils::GetCertSubjectMap(CertUtils::X509ToPEM(cert.get()));
  const auto common = subject.find("CN");
  return common == subject.end() ? std::string() : common->second;
}

}  // namespace

WinCertStore::Impersonation::~Impersonation() {
  if (active) AccountUtils::RevertImpersonation();
}

WinCertStore::~WinCertStore() { ReleaseKeyAndCert(); }

CertStoreDir::Location WinCertStore::LocationOf(bool systemStore) {
  return systemStore ? CertStoreDir::Location::kLocalMachine : CertStoreDir::Location::kCurrentUser;
}

std::unique_ptr<CertStoreDir> WinCertStore::OpenStore(const std::u16string& name,
                                                      CertStoreDir::Location location) {
  return CertStoreDir::Open(location, StringOperation::WStringToUtf8(name));
}

bool WinCertStore::Impersonate(bool& impersonated) {
  impersonated = false;
  uint32_t logonId = 0;
  std::string domain;
  std::string processUser;
  std::string sid;
  if (!ProcessUtils().GetProcessUserInfo(ProcessUtils::GetCurrentProcessId(), logonId, domain,
                                         processUser, sid)) {
    processUser.clear();
  }
  const std::string sessionUser = AccountUtils::GetCurrentUserName();
  if (processUser == sessionUser) {
    // The process runs as that user and uses its own stores; a service that
    // runs as itself makes its own scope.
    CertStoreDir::MakeUserScope(UserToken::Current());
    return true;
  }
  if (AccountUtils::HasActiveSession()) {
    // The user's scope is the service's to make, before it turns into the
    // user; what lies inside is then written as the user.
    if (std::optional<UserToken> user = UserToken::ForName(sessionUser)) {
      CertStoreDir::MakeUserScope(*user);
    }
    if (AccountUtils::ImpersonateLoggedUser()) {
      impersonated = true;
      return true;
    }
  }
  KLOG_ERROR("Impersonation failed! err: %d", LastErrorCode());
  return false;
}

std::optional<std::string> WinCertStore::GetCertContextFromPEM(const std::string& pem) {
  const std::string bytes = DecodeBase64Any(pem);
  if (bytes.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    KLOG_ERROR("Failed to decode certPEM, err: %d", LastErrorCode());
    return std::nullopt;
  }
  return ParsedPrefix<X509, d2i_X509, X509_free>(bytes);
}

std::optional<std::string> WinCertStore::GetCRLContextFromPEM(const std::string& pem) {
  const std::string bytes = DecodeBase64Any(pem);
  if (bytes.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    KLOG_ERROR("[GetCRLContextFromPEM] Failed to decode crlPEM, err: %d", LastErrorCode());
    return std::nullopt;
  }
  return ParsedPrefix<X509_CRL, d2i_X509_CRL, X509_CRL_free>(bytes);
}

bool WinCertStore::GetCertFingerprint(const std::string& der, std::string& fingerprint) {
  fingerprint = Sha1Hex(der);
  if (fingerprint.empty()) KLOG_ERROR("[Cert] Failed to calcultate Cert hash.");
  return !fingerprint.empty();
}

bool WinCertStore::GetCRLFingerprint(const std::string& der, std::string& fingerprint) {
  fingerprint = Sha1Hex(der);
  if (fingerprint.empty()) KLOG_ERROR("[Cert] Failed to calcultate CRL hash.");
  return !fingerprint.empty();
}

std::string WinCertStore::BytesToHexString(const unsigned char* bytes, size_t length) {
  return CertUtils::BytesToHex(bytes, length);
}

bool WinCertStore::HexStringToBytes(const std::string& text, unsigned char* bytes,
                                    uint32_t& length) {
  if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > length) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i / 2] = static_cast<unsigned char>(high << 4 | low);
  }
  length = static_cast<uint32_t>(text.size() / 2);
  return true;
}

std::string WinCertStore::GetKeyContainerName(const std::string& commonName) {
  return kKeyContainerPrefix + commonName;
}

bool WinCertStore::InstallClientCert(const std::string& certPem,
                                     const std::vector<uint8_t>& privateKeyDer, bool systemStore) {
  mSystemStore = systemStore;
  Impersonation asUser;
  if (!systemStore && !Impersonate(asUser.active)) return false;

  const std::optional<std::string> der = GetCertContextFromPEM(certPem);
  std::unique_ptr<CertStoreDir> store =
      der ? OpenStore(mClientStoreName, LocationOf(systemStore)) : nullptr;
  const std::optional<std::string> thumbprint = store ? store->AddCertificate(*der) : std::nullopt;
  if (!thumbprint) {
    KLOG_ERROR("Adding new certificate to system certificate store failed. err: %d",
               LastErrorCode());
    return false;
  }
  std::string containerName = GetKeyContainerName(CommonNameOf(*der));
  const bool attached = AttachPrivateKey(privateKeyDer, *store, *thumbprint, containerName);
  if (!attached) {
    KLOG_ERROR("Failed to attach private key to given certificate, err: %d", LastErrorCode());
  }
  return attached;
}

bool WinCertStore::AttachPrivateKey(const std::vector<uint8_t>& keyDer, CertStoreDir& store,
                                    const std::string& thumbprint, std::string& containerName) {
  std::string blob = DecodeRsaPrivateKey(keyDer);
  if (blob.empty()) {
    KLOG_ERROR("DecodeRsaPrivateKey failed");
    return false;
  }
  ScopedFd container = AcquireCryptoContext(containerName);
  const bool imported = container.valid() && CertStoreDir::ImportKey(container, blob);
  SecureZero(blob.data(), blob.size());
  if (!container.valid()) return false;
  if (!imported) {
    KLOG_ERROR("CryptImportKey failed, err code: 0x%.8X", GetLastError());
    return false;
  }
  CertStoreDir::KeyProvInfo info;
  info.container = containerName;
  info.provider = kProviderName;
  info.provider_type = kProvRsaFull;
  info.flags = mSystemStore ? kCryptMachineKeyset : 0;
  info.key_spec = kAtKeyExchange;
  if (!store.SetKeyProvInfo(thumbprint, info)) {
    KLOG_ERROR("CertSetCertificateContextProperty failed err: 0x%.8X", GetLastError());
    return false;
  }
  return true;
}

std::string WinCertStore::DecodeRsaPrivateKey(const std::vector<uint8_t>& keyDer) {
  EVP_PKEY* decoded = nullptr;
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(
      &decoded, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr);
  const unsigned char* in = keyDer.data();
  size_t length = keyDer.size();
  const bool parsed =
      decoder != nullptr && length > 0 && OSSL_DECODER_from_data(decoder, &in, &length) == 1;
  OSSL_DECODER_CTX_free(decoder);
  CertUtils::PKeyPtr key(decoded);
  if (!parsed || !key) {
    SetLastError(ERROR_INVALID_DATA);
    KLOG_ERROR("Failed to query size required for private key. Error 0x%.8X", GetLastError());
    return std::string();
  }
  std::string pem = CertUtils::PrivateKeyToPEM(key.get());
  if (pem.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    KLOG_ERROR("Failed to decode private key. Error 0x%.8X", GetLastError());
  }
  return pem;
}

ScopedFd WinCertStore::AcquireCryptoContext(std::string& containerName) {
  const CertStoreDir::Location location = LocationOf(mSystemStore);
  for (bool backup = false;; backup = true) {
    CertStoreDir::DeleteKeyContainer(location, containerName);
    ScopedFd container = CertStoreDir::CreateKeyContainer(location, containerName);
    if (container.valid()) return container;
    // Still there: the old container could not be deleted.
    if (backup || GetLastError() != ERROR_ALREADY_EXISTS) break;
    containerName += "-bak";
    KLOG_WARN("Using back up container ID %s", containerName.c_str());
  }
  KLOG_ERROR("CryptAcquireContext failed, err code: 0x%.8X, systemStore:%s", GetLastError(),
             mSystemStore ? "true" : "false");
  return ScopedFd();
}

bool WinCertStore::InstallRootCA(const std::string& certPem, std::string& fingerprint) {
  const std::optional<std::string> der = GetCertContextFromPEM(certPem);
  std::unique_ptr<CertStoreDir> store =
      der ? OpenStore(mRootStoreName, CertStoreDir::Location::kLocalMachine) : nullptr;
  if (!store || !store->AddCertificate(*der)) {
    KLOG_ERROR("Adding root CA failed. err: %d", LastErrorCode());
    return false;
  }
  if (!GetCertFingerprint(*der, fingerprint)) fingerprint.clear();
  return true;
}

bool WinCertStore::InstallRootCACRL(const std::string& crlPem, std::string& fingerprint) {
  const std::optional<std::string> der = GetCRLContextFromPEM(crlPem);
  std::unique_ptr<CertStoreDir> store =
      der ? OpenStore(mRootStoreName, CertStoreDir::Location::kLocalMachine) : nullptr;
  if (!store || !store->AddCrl(*der)) {
    KLOG_ERROR("[InstallRootCACRL] Adding root CA CRl failed. err: %d", LastErrorCode());
    return false;
  }
  if (!GetCRLFingerprint(*der, fingerprint)) fingerprint.clear();
  return true;
}

}  // namespace korva::sdk
