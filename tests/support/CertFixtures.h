// Certificates, CRLs and keys made with OpenSSL for tests, independent of
// the code under test.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "support/PemFixtures.h"

// 2024-01-01T00:00:00Z.
constexpr time_t kJan2024 = 1704067200;

struct TestCertSpec {
  // Subject entries in order, (short name, UTF-8 value).
  std::vector<std::pair<std::string, std::string>> subject = {{"CN", "localhost"}};
  // The serial's magnitude, most significant byte first.
  std::vector<unsigned char> serial = {0x01};
  time_t not_before = kJan2024;
  long valid_days = 365;
  // subjectAltName entries, in this order: DNS names, raw IP address bytes,
  // e-mail addresses, then other-names (type OID, UTF8String value).
  std::vector<std::string> dns;
  std::vector<std::string> ip_bytes;
  std::vector<std::string> emails;
  std::vector<std::pair<std::string, std::string>> other_names;
};

inline KeyPtr MakeRsaKey(int bits = 2048) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) > 0 &&
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) > 0) {
    EVP_PKEY_generate(ctx, &key);
  }
  EVP_PKEY_CTX_free(ctx);
  return KeyPtr(key);
}

inline void AddTestSan(X509* cert, const TestCertSpec& spec) {
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  auto push = [names](int type, ASN1_STRING* value) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(name, type, value);
    sk_GENERAL_NAME_push(names, name);
  };
  auto string_of = [](ASN1_STRING* value, const std::string& bytes) {
    ASN1_STRING_set(value, bytes.data(), static_cast<int>(bytes.size()));
    return value;
  };
  for (const std::string& dns : spec.dns) push(GEN_DNS, string_of(ASN1_IA5STRING_new(), dns));
  for (const std::string& ip : spec.ip_bytes) {
    push(GEN_IPADD, string_of(ASN1_OCTET_STRING_new(), ip));
  }
  for (const std::string& mail : spec.emails) {
    push(GEN_EMAIL, string_of(ASN1_IA5STRING_new(), mail));
  }
  for (const auto& [oid, text] : spec.other_names) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_TYPE* value = ASN1_TYPE_new();
    ASN1_TYPE_set(value, V_ASN1_UTF8STRING, string_of(ASN1_UTF8STRING_new(), text));
    GENERAL_NAME_set0_othername(name, OBJ_txt2obj(oid.c_str(), 1), value);
    sk_GENERAL_NAME_push(names, name);
  }
  X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(names);
}

// A certificate for `key`, signed by `issuer_key` (itself when null) with
// SHA-256; the issuer name is the subject.
inline std::string MakeCertPem(const TestCertSpec& spec, EVP_PKEY* key,
                               EVP_PKEY* issuer_key = nullptr) {
  CertPtr cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  BIGNUM* serial = BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), spec.not_before);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), spec.not_before + spec.valid_days * 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : spec.subject) {
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  }
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  if (!spec.dns.empty() || !spec.ip_bytes.empty() || !spec.emails.empty() ||
      !spec.other_names.empty()) {
    AddTestSan(cert.get(), spec);
  }
  X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return CertToPem(cert.get());
}

// A certificate with only a subject, for tests that need many of them.
inline std::string MakeSubjectCertPem(
    const std::vector<std::pair<std::string, std::string>>& subject, EVP_PKEY* key) {
  TestCertSpec spec;
  spec.subject = subject;
  return MakeCertPem(spec, key);
}

// A CRL issued by `issuer_cn` with `key`, listing `revoked` serials; a
// different `last_update` gives a different CRL.
inline std::string MakeCrlPem(const std::string& issuer_cn, EVP_PKEY* key,
                              time_t last_update = kJan2024, std::vector<long> revoked = {}) {
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_NAME* issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(issuer_cn.c_str()), -1, -1, 0);
  X509_CRL_set_issuer_name(crl, issuer);
  X509_NAME_free(issuer);
  ASN1_TIME* last = ASN1_TIME_set(nullptr, last_update);
  ASN1_TIME* next = ASN1_TIME_set(nullptr, last_update + 7 * 86400);
  X509_CRL_set1_lastUpdate(crl, last);
  X509_CRL_set1_nextUpdate(crl, next);
  for (long serial : revoked) {
    X509_REVOKED* entry = X509_REVOKED_new();
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    ASN1_INTEGER_set(number, serial);
    X509_REVOKED_set_serialNumber(entry, number);
    X509_REVOKED_set_revocationDate(entry, last);
    ASN1_INTEGER_free(number);
    X509_CRL_add0_revoked(crl, entry);
  }
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(out, crl);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(out);
  X509_CRL_free(crl);
  return pem;
}

// The key as a DER PKCS#1 RSAPrivateKey.
inline std::vector<unsigned char> RsaKeyPkcs1Der(EVP_PKEY* key) {
  const int length = i2d_PrivateKey(key, nullptr);
  std::vector<unsigned char> der(length > 0 ? static_cast<size_t>(length) : 0);
  unsigned char* out = der.data();
  if (length > 0) i2d_PrivateKey(key, &out);
  return der;
}

inline std::string PublicKeyPemOf(EVP_PKEY* key) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(out, key);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(out);
  return pem;
}

inline std::string PrivateKeyPemOf(EVP_PKEY* key) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(out);
  return pem;
}

// The DER bytes of the first PEM block of `pem`.
inline std::string PemToDer(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  std::string der;
  if (PEM_read_bio(in, &name, &header, &data, &length) == 1) {
    der.assign(reinterpret_cast<char*>(data), static_cast<size_t>(length));
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(in);
  return der;
}

// Lower-case hex SHA-1 of the bytes.
inline std::string Sha1Hex(const std::string& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha1(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

// Lower-case hex SHA-1 of the DER of the first PEM block.
inline std::string Sha1HexOfPem(const std::string& pem) { return Sha1Hex(PemToDer(pem)); }
