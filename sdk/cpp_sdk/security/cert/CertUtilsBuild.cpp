// Building X.509 certificates for the local certificate authority.
#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "log/LogUtils.h"
#include "security/cert/CertUtils.h"

namespace CertUtils {
namespace {

constexpr int kSerialBits = 159;
constexpr long kSecondsPerDay = 86400;

struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;
struct GeneralNameFree {
  void operator()(GENERAL_NAME* name) const { GENERAL_NAME_free(name); }
};
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, GeneralNameFree>;
struct ExtensionFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, ExtensionFree>;
struct BignumFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};

// Leaves of one CA must differ in serial (TLS clients refuse a second
// certificate with the same issuer and serial), so every certificate gets a
// random positive one; 159 bits keep the DER integer within 20 bytes.
bool SetRandomSerial(X509* cert) {
  std::unique_ptr<BIGNUM, BignumFree> serial(BN_new());
  if (!serial) return false;
  do {
    if (BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
  } while (BN_is_zero(serial.get()));
  return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

// The address bytes of an IPv4 or IPv6 literal; empty for any other text.
std::string IpLiteralBytes(const std::string& text) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return std::string(bytes, bytes + 4);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return std::string(bytes, bytes + 16);
  return std::string();
}

// A general name of `type` (GEN_DNS, GEN_IPADD) holding `value` as it is.
GeneralNamePtr MakeGeneralName(int type, const std::string& value) {
  GeneralNamePtr name(GENERAL_NAME_new());
  ASN1_STRING* data =
      ASN1_STRING_type_new(type == GEN_DNS ? V_ASN1_IA5STRING : V_ASN1_OCTET_STRING);
  if (!name || data == nullptr ||
      ASN1_STRING_set(data, value.data(), static_cast<int>(value.size())) != 1) {
    ASN1_STRING_free(data);
    return nullptr;
  }
  GENERAL_NAME_set0_value(name.get(), type, data);
  return name;
}

bool PushGeneralName(GENERAL_NAMES* names, int type, const std::string& value) {
  GeneralNamePtr name = MakeGeneralName(type, value);
  if (!name || sk_GENERAL_NAME_push(names, name.get()) <= 0) return false;
  name.release();
  return true;
}

// Appends `ext` at the end of the certificate's extensions and frees it.
void AppendExtension(X509* cert, X509_EXTENSION* ext) {
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

bool CreateX509AndKey(X509Ptr& cert, PKeyPtr& key, int bits) {
  key = GenerateRsaKeyPair(bits);
  if (!key) {
    KLOG_ERROR("[CertUtils] CreateX509AndKey: generate key pair failed");
    return false;
  }
  return CreateX509ForKey(cert, key.get());
}

bool CreateX509ForKey(X509Ptr& cert, EVP_PKEY* key) {
  cert.reset(X509_new());
  if (!cert) {
    KLOG_ERROR("[CertUtils] CreateX509AndKey: X509_new failed");
    return false;
  }
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) {
    KLOG_ERROR("[CertUtils] CreateX509AndKey: set version failed");
    return false;
  }
  if (!SetRandomSerial(cert.get())) {
    KLOG_ERROR("[CertUtils] CreateX509AndKey: set serial failed");
    return false;
  }
  if (X509_set_pubkey(cert.get(), key) != 1) {
    KLOG_ERROR("[CertUtils] CreateX509AndKey: set pubkey failed");
    return false;
  }
  return true;
}

bool SetCertValidity(X509* cert, int32_t days) {
  if (cert == nullptr) {
    KLOG_ERROR("[CertUtils] SetCertValidity: x509 is null");
    return false;
  }
  ASN1_TIME* notBefore = X509_getm_notBefore(cert);
  ASN1_TIME* notAfter = X509_getm_notAfter(cert);
  if (notBefore == nullptr || notAfter == nullptr) {
    KLOG_ERROR("[CertUtils] SetCertValidity: get time failed");
    return false;
  }
  // Both ends from one reading of the clock, so the span is exact.
  time_t now = time(nullptr);
  if (X509_time_adj_ex(notBefore, 0, 0, &now) == nullptr) {
    KLOG_ERROR("[CertUtils] SetCertValidity: adj notBefore failed");
    return false;
  }
  if (X509_time_adj_ex(notAfter, 0, static_cast<long>(days) * kSecondsPerDay, &now) == nullptr) {
    KLOG_ERROR("[CertUtils] SetCertValidity: adj notAfter failed");
    return false;
  }
  return true;
}

bool SetCertSubjectAndIssuer(X509* cert, const std::string& cn) {
  if (cert == nullptr || cn.empty()) {
    KLOG_ERROR("[CertUtils] SetCertSubjectAndIssuer: invalid input");
    return false;
  }
  X509_NAME* subject = X509_get_subject_name(cert);
  if (subject == nullptr) {
    KLOG_ERROR("[CertUtils] SetCertSubjectAndIssuer: get subject name failed");
    return false;
  }
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.data()),
                                 static_cast<int>(cn.size()), -1, 0) != 1) {
    KLOG_ERROR("[CertUtils] SetCertSubjectAndIssuer: add entry failed");
    return false;
  }
  if (X509_set_issuer_name(cert, subject) != 1) {
    KLOG_ERROR("[CertUtils] SetCertSubjectAndIssuer: set issuer failed");
    return false;
  }
  return true;
}

bool AddBasicConstraints(X509* cert) {
  if (cert == nullptr) {
    KLOG_ERROR("[CertUtils] AddBasicConstraints: x509 is null");
    return false;
  }
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "CA:TRUE");
  if (ext == nullptr) {
    KLOG_ERROR("[CertUtils] AddBasicConstraints: create extension failed");
    return false;
  }
  AppendExtension(cert, ext);
  return true;
}

bool AddSAN(X509* cert, const std::vector<std::string>& names) {
  if (cert == nullptr) {
    KLOG_ERROR("[CertUtils] AddSAN: x509 is null");
    return false;
  }
  if (names.empty()) return true;
  // Each name becomes one general name of its own, never configuration
  // text: a name holding "," or ":" must not add names of its choosing.
  GeneralNamesPtr sans(GENERAL_NAMES_new());
  bool built = static_cast<bool>(sans);
  for (size_t i = 0; built && i < names.size(); ++i) {
    built = PushGeneralName(sans.get(), GEN_DNS, names[i]);
    // TLS clients match an IP host only against IP address names.
    const std::string ip = IpLiteralBytes(names[i]);
    if (built && !ip.empty()) built = PushGeneralName(sans.get(), GEN_IPADD, ip);
  }
  X509_EXTENSION* ext = built ? X509V3_EXT_i2d(NID_subject_alt_name, 0, sans.get()) : nullptr;
  if (ext == nullptr) {
    KLOG_ERROR("[CertUtils] AddSAN: create extension failed");
    return false;
  }
  AppendExtension(cert, ext);
  return true;
}

bool GenerateSelfSignedCert(X509Ptr& cert, PKeyPtr& key, const std::string& cn, int32_t days,
                            int bits) {
  if (cn.empty()) {
    KLOG_ERROR("[CertUtils] GenerateSelfSignedCert: empty cn");
    return false;
  }
  if (!CreateX509AndKey(cert, key, bits)) {
    KLOG_ERROR("[CertUtils] GenerateSelfSignedCert: create x509 and key failed");
    return false;
  }
  if (!SetCertValidity(cert.get(), days)) {
    KLOG_ERROR("[CertUtils] GenerateSelfSignedCert: set validity failed");
    return false;
  }
  if (!SetCertSubjectAndIssuer(cert.get(), cn)) {
    KLOG_ERROR("[CertUtils] GenerateSelfSignedCert: set subject failed");
    return false;
  }
  if (!AddBasicConstraints(cert.get())) {
    KLOG_ERROR("[CertUtils] GenerateSelfSignedCert: add basic constraints failed");
    return false;
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    KLOG_ERROR("[CertUtils] GenerateSelfSignedCert: sign failed");
    return false;
  }
  return true;
}

bool GenerateSignedCert(X509Ptr& cert, PKeyPtr& key, X509* caCert, EVP_PKEY* caKey,
                        const std::string& cn, const std::vector<std::string>& sans, int32_t days,
                        int bits) {
  if (cn.empty() || caCert == nullptr || caKey == nullptr) {
    KLOG_ERROR("[CertUtils] GenerateSignedCert: invalid input");
    return false;
  }
  key = GenerateRsaKeyPair(bits);
  if (!key) {
    KLOG_ERROR("[CertUtils] CreateX509AndKey: generate key pair failed");
    KLOG_ERROR("[CertUtils] GenerateSignedCert: create x509 and key failed");
    return false;
  }
  return SignCertForKey(cert, key.get(), caCert, caKey, cn, sans, days);
}

bool SignCertForKey(X509Ptr& cert, EVP_PKEY* key, X509* caCert, EVP_PKEY* caKey,
                    const std::string& cn, const std::vector<std::string>& sans, int32_t days) {
  if (cn.empty() || key == nullptr || caCert == nullptr || caKey == nullptr) {
    KLOG_ERROR("[CertUtils] GenerateSignedCert: invalid input");
    return false;
  }
  if (!CreateX509ForKey(cert, key)) {
    KLOG_ERROR("[CertUtils] GenerateSignedCert: create x509 and key failed");
    return false;
  }
  if (!SetCertValidity(cert.get(), days)) {
    KLOG_ERROR("[CertUtils] GenerateSignedCert: set validity failed");
    return false;
  }
  if (!SetCertSubjectAndIssuer(cert.get(), cn)) {
    KLOG_ERROR("[CertUtils] GenerateSignedCert: set subject failed");
    return false;
  }
  const X509_NAME* caSubject = X509_get_subject_name(caCert);
  if (caSubject == nullptr || X509_set_issuer_name(cert.get(), caSubject) != 1) {
    KLOG_ERROR("[CertUtils] GenerateSignedCert: set issuer failed");
    return false;
  }
  if (!AddSAN(cert.get(), sans)) {
    KLOG_ERROR("[CertUtils] GenerateSignedCert: add SAN failed");
    return false;
  }
  if (X509_sign(cert.get(), caKey, EVP_sha256()) <= 0) {
    KLOG_ERROR("[CertUtils] GenerateSignedCert: sign failed");
    return false;
  }
  return true;
}

}  // namespace CertUtils
