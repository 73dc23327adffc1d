// RSA key pairs and self-signed certificates for "localhost" and 127.0.0.1,
// and certificate files read back as text.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/SecureMemset.h"
#include "log/LogUtils.h"
#include "platform/AtomicFile.h"
#include "security/CryptoUtils.h"

namespace {

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

constexpr long kSecondsPerDay = 86400;
const unsigned char kLoopbackAddress[] = {127, 0, 0, 1};

// Adds C, O and CN to a subject or issuer name; all three are attempted.
bool AddNameEntries(X509_NAME* name, const std::string& organization) {
  auto add = [name](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                      -1, 0) == 1;
  };
  const bool country = add("C", "CN");
  const bool org = add("O", organization);
  const bool common = add("CN", "localhost");
  return country && org && common;
}

// Adds a general name of `type` holding `bytes` to `names`; the string is
// IA5 for DNS names and an octet string for IP addresses.
bool AddGeneralName(GENERAL_NAMES* names, int type, const unsigned char* bytes, int length) {
  const bool dns = type == GEN_DNS;
  ASN1_STRING* value = dns ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
  if (value == nullptr) {
    KLOG_ERROR(dns ? "[CryptoUtils] AddX509NameEntryByTxt call ASN1_IA5STRING_new failed."
                   : "[CryptoUtils] AddX509NameEntryByTxt call ASN1_OCTET_STRING_new failed.");
    return false;
  }
  if (ASN1_STRING_set(value, bytes, length) != 1) {
    ASN1_STRING_free(value);
    KLOG_ERROR("[CryptoUtils] AddX509NameEntryByTxt call ASN1_STRING_set failed.");
    return false;
  }
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr) {
    ASN1_STRING_free(value);
    KLOG_ERROR("[CryptoUtils] AddX509NameEntryByTxt call GENERAL_NAME_new failed.");
    return false;
  }
  GENERAL_NAME_set0_value(name, type, value);
  if (sk_GENERAL_NAME_push(names, name) <= 0) {
    GENERAL_NAME_free(name);
    KLOG_ERROR("[CryptoUtils] AddX509NameEntryByTxt call sk_GENERAL_NAME_push failed.");
    return false;
  }
  return true;
}

}  // namespace

EVP_PKEY* CryptoUtils::GenerateRsaKeyPair(int bits) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx) {
    KLOG_ERROR("EVP_PKEY_CTX_new_from_name() failed");
    return nullptr;
  }
  if (EVP_PKEY_keygen_init(ctx.get()) <= 0) {
    KLOG_ERROR("EVP_PKEY_keygen_init() failed");
    return nullptr;
  }
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0) {
    KLOG_ERROR("EVP_PKEY_CTX_set_rsa_keygen_bits() failed");
    return nullptr;
  }
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &key) <= 0) {
    EVP_PKEY_free(key);
    KLOG_ERROR("EVP_PKEY_generate() failed");
    return nullptr;
  }
  return key;
}

bool CryptoUtils::GenerateX509(const std::string& certPath, unsigned char* keyBuffer, int n,
                               int validDays) {
  if (keyBuffer == nullptr || n <= 0) {
    KLOG_ERROR("[CryptoUtils] GenerateX509 invalid input, key buffer of %d bytes.", n);
    return false;
  }
  // A folder that cannot take the file fails the call before a key is made.
  const size_t slash = certPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : certPath.substr(0, slash + 1);
  if (access(folder.c_str(), W_OK | X_OK) != 0) return false;
  std::unique_ptr<BIO, BioFree> certOut(BIO_new(BIO_s_mem()));
  if (!certOut) {
    KLOG_ERROR("[CryptoUtils] GenerateX509 call BIO_new failed.");
    return false;
  }

  std::unique_ptr<EVP_PKEY, PkeyFree> key(GenerateRsaKeyPair(n));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!key || !cert || !GenerateX509Ops(key.get(), cert.get(), validDays)) return false;

  // The memory BIO wipes its buffer when it is freed.
  std::unique_ptr<BIO, BioFree> keyPem(BIO_new(BIO_s_mem()));
  if (!keyPem) {
    KLOG_ERROR("[CryptoUtils] GenerateX509 call BIO_new failed.");
    return false;
  }
  const int keyRet =
      PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  const size_t pending = BIO_ctrl_pending(keyPem.get());
  if (pending > static_cast<size_t>(n)) {
    KLOG_ERROR("[CryptoUtils] GenerateX509 key PEM of %zu bytes exceeds the buffer of %d.",
               pending, n);
    return false;
  }
  const int read = BIO_read(keyPem.get(), keyBuffer, n);
  if (read <= 0) {
    KLOG_ERROR("[CryptoUtils] GenerateX509 call BIO_read failed:%d", read);
    return false;
  }

  const int certRet = PEM_write_bio_X509(certOut.get(), cert.get());
  if (keyRet != 1 || certRet != 1) {
    SecureZero(keyBuffer, static_cast<size_t>(n));
    return false;
  }
  // The certificate replaces the file in one step: a reader never finds it
  // empty or half written. A new file is owner-only; the caller opens it to
  // whom it concerns, and an existing one keeps its mode.
  char* pem = nullptr;
  const long pemLength = BIO_get_mem_data(certOut.get(), &pem);
  if (pemLength <= 0 ||
      !AtomicFile::Replace(certPath, std::string_view(pem, static_cast<size_t>(pemLength)), 0600)) {
    SecureZero(keyBuffer, static_cast<size_t>(n));
    KLOG_ERROR("[CryptoUtils] GenerateX509 cannot write %s", certPath.c_str());
    return false;
  }
  return true;
}

bool CryptoUtils::GenerateX509Ops(EVP_PKEY* key, X509* cert, int validDays) {
  const int setVersionRet = X509_set_version(cert, X509_VERSION_3);
  const int setASN1Ret = ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  if (setVersionRet != 1 || setASN1Ret != 1) {
    KLOG_ERROR(
        "GenerateX509 call X509_set_version or ASN1_INTEGER_set failed, setVersionRet:%d, "
        "setASN1Ret:%d.",
        setVersionRet, setASN1Ret);
    return false;
  }
  // Both ends from one reading of the clock: the validity is exactly the
  // days asked for.
  time_t now = time(nullptr);
  if (X509_time_adj(X509_getm_notBefore(cert), 0, &now) == nullptr ||
      X509_time_adj(X509_getm_notAfter(cert), static_cast<long>(validDays) * kSecondsPerDay,
                    &now) == nullptr) {
    KLOG_ERROR("GenerateX509 call X509_gmtime_adj failed.");
    return false;
  }
  const int setPubkeyRet = X509_set_pubkey(cert, key);
  AddX509NameEntryByTxt(cert);
  const int signRet = X509_sign(cert, key, EVP_sha256());
  if (setPubkeyRet != 1 || signRet <= 0) {
    KLOG_ERROR("GenerateX509 call X509_set_pubkey or X509_sign failed, setPubkeyRet:%d, "
               "signRet:%d.",
               setPubkeyRet, signRet);
    return false;
  }
  return true;
}

bool CryptoUtils::X509GetName(X509* cert) {
  const std::string organization = GetOrganizationName();
  X509_NAME* subject = X509_get_subject_name(cert);
  if (subject == nullptr) {
    KLOG_ERROR("[CryptoUtils] AddX509NameEntryByTxt call X509_get_subject_name failed.");
    return false;
  }
  if (!AddNameEntries(subject, organization)) {
    KLOG_ERROR("[CryptoUtils] subject AddX509NameEntryByTxt call X509_NAME_add_entry_by_txt "
               "failed.");
    return false;
  }
  X509_NAME* issuer = X509_get_issuer_name(cert);
  if (issuer == nullptr) {
    KLOG_ERROR("[CryptoUtils] AddX509NameEntryByTxt call X509_get_issuer_name failed.");
    return false;
  }
  if (!AddNameEntries(issuer, organization)) {
    KLOG_ERROR("[CryptoUtils] issuer AddX509NameEntryByTxt call X509_NAME_add_entry_by_txt "
               "failed.");
    return false;
  }
  return true;
}

void CryptoUtils::AddX509NameEntryByTxt(X509* cert) {
  if (!X509GetName(cert)) return;
  std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(sk_GENERAL_NAME_new_null());
  if (!names) {
    KLOG_ERROR("[CryptoUtils] AddX509NameEntryByTxt call sk_GENERAL_NAME_new_null failed.");
    return;
  }
  static const char kLocalhost[] = "localhost";
  if (!AddGeneralName(names.get(), GEN_DNS, reinterpret_cast<const unsigned char*>(kLocalhost),
                      sizeof(kLocalhost) - 1) ||
      !AddGeneralName(names.get(), GEN_IPADD, kLoopbackAddress, sizeof(kLoopbackAddress))) {
    return;
  }
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    KLOG_ERROR("[CryptoUtils] AddX509NameEntryByTxt call X509_add1_ext_i2d failed.");
  }
}

std::string CryptoUtils::GetRootCaFromLocalFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    KLOG_WARN("Ca cert load failed, path: %s", path.c_str());
    return std::string();
  }
  std::string content;
  try {
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    KLOG_ERROR("CryptoUtils::GetRootCaFromLocalFile contents assign failed: %s, path:%s",
               e.what(), path.c_str());
    return content;
  }
  // Read as text: CR LF line ends arrive as LF.
  std::string text;
  text.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    text.push_back(content[i]);
  }
  return text;
}
