// Signing with the private key of a client certificate.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "base/SecureMemset.h"
#include "base/StringOperation.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "security/cert/windows/WinCertStore.h"

namespace korva::sdk {
namespace {

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

}  // namespace

bool WinCertStore::Sign(const std::string& subject, const std::vector<uint8_t>& data,
                        std::vector<uint8_t>& signature, const std::string& hashAlgorithm,
                        const std::string& paddingScheme, bool systemStore) {
  if (!VerifyAlgorithmAndPaddingScheme(hashAlgorithm, paddingScheme, mHashAlgorithm,
                                       mPaddingFlags)) {
    KLOG_ERROR("Unsupported hash algorithm(%s) or padding scheme(%s) received",
               hashAlgorithm.c_str(), paddingScheme.c_str());
    return false;
  }
  mSystemStore = systemStore;
  bool signedData = false;
  {
    Impersonation asUser;
    if (systemStore || Impersonate(asUser.active)) {
      std::vector<uint8_t> digest;
      signedData = LoadCertContextAndPrivateKey(subject) && CreateHash(data, digest) &&
                   SignHash(digest, signature);
    }
    // The key goes before the user's identity does.
    ReleaseKeyAndCert();
  }
  return signedData;
}

bool WinCertStore::VerifyAlgorithmAndPaddingScheme(const std::string& hashName,
                                                   const std::string& paddingName,
                                                   std::u16string& algorithm,
                                                   int32_t& paddingFlags) {
  if (mHashAlgorithms.empty()) mHashAlgorithms = {{"SHA256", u"SHA256"}, {"SHA512", u"SHA512"}};
  if (mPaddingSchemes.empty()) mPaddingSchemes = {{"NONE", kPadNone}, {"PKCS1", kPadPkcs1}};
  const auto hash = mHashAlgorithms.find(hashName);
  const auto padding = mPaddingSchemes.find(paddingName);
  if (hash == mHashAlgorithms.end() || padding == mPaddingSchemes.end()) return false;
  algorithm = hash->second;
  paddingFlags = padding->second;
  KLOG_INFO("WinCertStore received sign request with algorithm(%s) and padding scheme(%s)",
            hashName.c_str(), paddingName.c_str());
  return true;
}

bool WinCertStore::LoadCertContextAndPrivateKey(const std::string& subject) {
  std::unique_ptr<CertStoreDir> store = OpenStore(mClientStoreName, LocationOf(mSystemStore));
  if (!store) {
    KLOG_ERROR("CertOpenStore failed err: 0x%.8X", GetLastError());
    return false;
  }
  std::vector<CertStoreDir::Item> found = FindBySubject(*store, subject);
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    KLOG_ERROR("CertFindCertificateInStore failed err: 0x%.8X", GetLastError());
    return false;
  }
  mLoadedCert = std::move(found.front().der);
  KLOG_INFO("Certificate found with common name %s", subject.c_str());

  // The key-provider property says which key set holds the container.
  std::optional<CertStoreDir::KeyProvInfo> info = store->GetKeyProvInfo(found.front().thumbprint);
  std::optional<std::string> pem;
  if (info) {
    pem = CertStoreDir::ReadKeyContainer(LocationOf((info->flags & kCryptMachineKeyset) != 0),
                                         info->container);
  }
  if (pem) {
    mKey = CertUtils::PEMToPrivateKey(*pem);
    SecureZero(pem->data(), pem->size());
    if (!mKey) SetLastError(ERROR_INVALID_DATA);
  }
  if (!mKey) {
    KLOG_ERROR("CryptAcquireCertificatePrivateKey failed, err: 0x%.8X", GetLastError());
    mLoadedCert.clear();
    return false;
  }
  return true;
}

bool WinCertStore::CreateHash(const std::vector<uint8_t>& data, std::vector<uint8_t>& digest) {
  const EVP_MD* md = EVP_get_digestbyname(StringOperation::WStringToUtf8(mHashAlgorithm).c_str());
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (md == nullptr || EVP_Digest(data.data(), data.size(), bytes, &size, md, nullptr) != 1) {
    SetLastError(ERROR_INVALID_FUNCTION);
    KLOG_ERROR("Hash creation failed err: 0x%.8X", GetLastError());
    return false;
  }
  digest.assign(bytes, bytes + size);
  KLOG_INFO("Hash created successfully");
  return true;
}

bool WinCertStore::SignHash(const std::vector<uint8_t>& digest, std::vector<uint8_t>& signature) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mKey.get(), nullptr));
  const EVP_MD* md = EVP_get_digestbyname(StringOperation::WStringToUtf8(mHashAlgorithm).c_str());
  bool ready = ctx && md != nullptr && EVP_PKEY_sign_init(ctx.get()) == 1;
  std::vector<uint8_t> input;
  if (ready && mPaddingFlags == kPadPkcs1) {
    // PKCS#1 v1.5 over the DigestInfo that names the hash.
    ready = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1;
    input = digest;
  } else if (ready) {
    // The raw RSA operation on the digest, left-padded with zeros to the
    // modulus length.
    const int modulus = EVP_PKEY_get_size(mKey.get());
    ready = modulus >= static_cast<int>(digest.size()) &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1;
    if (ready) {
      input.assign(static_cast<size_t>(modulus) - digest.size(), 0);
      input.insert(input.end(), digest.begin(), digest.end());
    }
  }
  size_t length = 0;
  ready = ready && EVP_PKEY_sign(ctx.get(), nullptr, &length, input.data(), input.size()) == 1;
  if (ready) {
    signature.resize(length);
    ready = EVP_PKEY_sign(ctx.get(), signature.data(), &length, input.data(), input.size()) == 1;
  }
  if (!ready) {
    signature.clear();
    SetLastError(ERROR_INVALID_PARAMETER);
    KLOG_ERROR("NCryptSignHash failed err: 0x%.8X", GetLastError());
    return false;
  }
  signature.resize(length);
  return true;
}

void WinCertStore::ReleaseKeyAndCert() {
  mKey.reset();
  mLoadedCert.clear();
}

}  // namespace korva::sdk
