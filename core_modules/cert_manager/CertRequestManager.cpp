#include "CertRequestManager.h"

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

#include "log/LogUtils.h"
#include "security/cert/CertUtils.h"

namespace {

struct RequestFree {
  void operator()(X509_REQ* request) const { X509_REQ_free(request); }
};
using RequestPtr = std::unique_ptr<X509_REQ, RequestFree>;
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct ExtensionsFree {
  void operator()(STACK_OF(X509_EXTENSION) * extensions) const {
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

int LastOpensslError() { return static_cast<int>(ERR_get_error()); }

void WipeKey(std::vector<uint8_t>& key) {
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
  key.clear();
}

// One subjectAltName extension holding exactly the general name the entry
// "<type>:<value>" describes; null for an entry OpenSSL cannot read.
X509_EXTENSION* SanExtension(const std::string& entry) {
  const size_t colon = entry.find(':');
  if (colon == std::string::npos) return nullptr;
  std::string type = entry.substr(0, colon);
  std::string value = entry.substr(colon + 1);
  CONF_VALUE pair = {nullptr, type.data(), value.data()};
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  GENERAL_NAME* name = v2i_GENERAL_NAME(X509V3_EXT_get_nid(NID_subject_alt_name), &ctx, &pair);
  if (name == nullptr) return nullptr;
  std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(GENERAL_NAMES_new());
  if (!names || sk_GENERAL_NAME_push(names.get(), name) <= 0) {
    GENERAL_NAME_free(name);
    return nullptr;
  }
  return X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get());
}

}  // namespace

std::string CertRequestManager::GenerateCSRFromPEM(const std::string& templatePem,
                                                   const SubjectMap& subject,
                                                   std::vector<uint8_t>& privateKey,
                                                   const std::vector<std::string>& sans) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  const int written =
      bio && templatePem.size() <= static_cast<size_t>(INT_MAX)
          ? BIO_write(bio.get(), templatePem.data(), static_cast<int>(templatePem.size()))
          : 0;
  if (written <= 0) {
    KLOG_ERROR("[CertRequestManager] GenerateCSRFromPEM call BIO_write failed, Ret:%d", written);
    return std::string();
  }
  X509_REQ* request = PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr);
  if (request == nullptr) {
    KLOG_ERROR("PEM_read_bio_X509_REQ failed. csrPEM: %s", templatePem.c_str());
    return std::string();
  }
  return UpdateCSRReq(request, subject, privateKey, sans);
}

std::string CertRequestManager::GenerateCSR(const CSRSubjectInfo& info,
                                            std::vector<uint8_t>& privateKey) {
  const SubjectMap subject = {{"C", info.countryName},
                              {"ST", info.province},
                              {"L", info.city},
                              {"O", info.organization},
                              {"CN", info.commonName}};
  return UpdateCSRReq(X509_REQ_new(), subject, privateKey, info.sanEntries);
}

std::string CertRequestManager::UpdateCSRReq(X509_REQ* rawRequest, const SubjectMap& subject,
                                             std::vector<uint8_t>& privateKey,
                                             const std::vector<std::string>& sans) {
  RequestPtr request(rawRequest);
  const int bits = GetRSAKeyLength(request.get());
  KLOG_INFO("UpdateCSRReq rsa length %d", bits);
  if (bits == 0) return std::string();

  CertUtils::PKeyPtr key = CertUtils::GenerateRsaKeyPair(bits);
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!request || !key || !out) {
    KLOG_ERROR("GenerateCSR initialization failed");
    return std::string();
  }
  if (X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1) {
    KLOG_ERROR("X509_REQ_set_version failed");
    return std::string();
  }
  if (!AddSubjectString(request.get(), subject)) return std::string();

  WipeKey(privateKey);
  const int length = i2d_PrivateKey(key.get(), nullptr);
  if (length > 0) {
    privateKey.resize(static_cast<size_t>(length));
    unsigned char* cursor = privateKey.data();
    if (i2d_PrivateKey(key.get(), &cursor) != length) WipeKey(privateKey);
  }
  if (privateKey.empty()) {
    KLOG_ERROR("i2d_PrivateKey failed. err: %d", LastOpensslError());
    return std::string();
  }
  if (X509_REQ_set_pubkey(request.get(), key.get()) != 1) {
    KLOG_ERROR("X509_REQ_set_pubkey failed. err: %d", LastOpensslError());
    return std::string();
  }
  if (!sans.empty() && !AddSAN(request.get(), sans)) {
    KLOG_ERROR("Unable to add SAN entries to CSR: %d", LastOpensslError());
    return std::string();
  }
  if (X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0) {
    KLOG_ERROR("X509_REQ_sign failed. err: %d", LastOpensslError());
    return std::string();
  }
  if (PEM_write_bio_X509_REQ(out.get(), request.get()) != 1) {
    KLOG_ERROR("PEM_write_bio_X509_REQ failed. err: %d", LastOpensslError());
    return std::string();
  }
  return BIOToBuffer(out.get());
}

bool CertRequestManager::AddSubjectString(X509_REQ* request, const SubjectMap& subject) {
  X509_NAME* name = X509_REQ_get_subject_name(request);
  if (name == nullptr) {
    KLOG_ERROR("Unable to get x509 subject name");
    return false;
  }
  const int count = X509_NAME_entry_count(name);
  if (count < 0) {
    KLOG_ERROR("[CertRequestManager] AddSubjectString call X509_NAME_entry_count failed, Ret:%d.",
               count);
    return false;
  }
  for (int i = count - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (entry == nullptr) {
      KLOG_ERROR("[CertRequestManager] AddSubjectString call X509_NAME_get_entry failed.");
      return false;
    }
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    if (shortName == nullptr || subject.count(shortName) == 0) continue;
    KLOG_INFO("Deleted subject entry: %s", shortName);
    X509_NAME_ENTRY* removed = X509_NAME_delete_entry(name, i);
    if (removed == nullptr) {
      KLOG_ERROR("[CertRequestManager] AddSubjectString call X509_NAME_get_entry failed.");
      return false;
    }
    X509_NAME_ENTRY_free(removed);
  }
  for (const auto& [field, value] : subject) {
    if (value.empty()) continue;
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      KLOG_ERROR("Unable to add entry to x509 name: %s", field.c_str());
      return false;
    }
  }
  return true;
}

bool CertRequestManager::AddSAN(X509_REQ* request, const std::vector<std::string>& sans) {
  std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsFree> extensions(
      sk_X509_EXTENSION_new_null());
  if (!extensions) return false;
  for (const std::string& entry : sans) {
    X509_EXTENSION* extension = SanExtension(entry);
    if (extension == nullptr) return false;
    if (sk_X509_EXTENSION_push(extensions.get(), extension) <= 0) {
      X509_EXTENSION_free(extension);
      return false;
    }
  }
  const int added = X509_REQ_add_extensions(request, extensions.get());
  if (added != 1) {
    KLOG_ERROR("[CertRequestManager] AddSAN call X509_REQ_add_extensions failed, Ret: %d.", added);
    return false;
  }
  return true;
}

int CertRequestManager::GetRSAKeyLength(X509_REQ* request) {
  EVP_PKEY* key = request == nullptr ? nullptr : X509_REQ_get0_pubkey(request);
  if (key == nullptr) return 0;
  const int type = EVP_PKEY_get_base_id(key);
  if (type != EVP_PKEY_RSA) {
    KLOG_ERROR("GetRSAKeyLength failed. is not RSA, type:%d", type);
    return 0;
  }
  const int bits = EVP_PKEY_get_bits(key);
  if (bits == 0) {
    KLOG_ERROR("[CertRequestManager] GetRSAKeyLength Call EVP_PKEY_get_bits failed, Ret: %d.",
               bits);
  }
  return bits;
}

std::string CertRequestManager::BIOToBuffer(BIO* bio) {
  char* data = nullptr;
  const long length = bio == nullptr ? 0 : BIO_get_mem_data(bio, &data);
  if (length <= 0 || data == nullptr) {
    KLOG_ERROR("BIO_read failed, returned %ld", length);
    return std::string();
  }
  return std::string(data, static_cast<size_t>(length));
}
