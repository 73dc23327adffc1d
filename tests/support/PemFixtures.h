// Certificates and private keys parsed from PEM text with OpenSSL, for tests
// that check what the code under test made.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

struct PemCertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PemKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using CertPtr = std::unique_ptr<X509, PemCertFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, PemKeyFree>;

inline CertPtr LoadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  CertPtr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

inline KeyPtr LoadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

// True when the PEM key is the private key of the PEM certificate.
inline bool KeyMatchesCert(const std::string& keyPem, const std::string& certPem) {
  CertPtr cert = LoadCert(certPem);
  KeyPtr key = LoadKey(keyPem);
  return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

inline std::string CertToPem(X509* cert) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(out);
  return pem;
}
