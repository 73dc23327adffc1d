// The SDK's interface to a certificate store: install a client certificate
// with its private key, list, query and delete certificates found by a
// subject text, sign with the private key of such a certificate, install a
// root CA certificate or a CRL, and delete a certificate or a CRL by its
// SHA-1 fingerprint.
//
// `systemStore` true means the local machine's store, false the store of the
// logged-on user (the user of the current session), which a service reaches
// by impersonating that user for the duration of the operation. Root CA
// certificates and CRLs are installed in the machine's "ROOT" store only.
//
// A subject text matches every certificate whose subject contains it,
// without regard to case. Lists keep the order in which the store holds the
// certificates. Fingerprints handed out are 40 lower-case hex digits;
// fingerprints and thumbprints taken in are hex text of any case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korva::sdk {

class CertStoreAdapter {
 public:
  // The Windows certificate store (WinCertStore): client store "MY", root
  // store "ROOT", hash "SHA256", machine scope.
  static std::unique_ptr<CertStoreAdapter> Create();

  virtual ~CertStoreAdapter() = default;

  // The certificate (PEM) into the client store, with its private key (DER
  // PKCS#1 RSAPrivateKey) attached.
  virtual bool InstallClientCert(const std::string& certPem,
                                 const std::vector<uint8_t>& privateKeyDer, bool systemStore) = 0;
  // The PEM of every matching client certificate.
  virtual std::vector<std::string> LoadCerts(const std::string& subject, bool systemStore) = 0;
  // Signs the data with the private key of the first matching client
  // certificate. Hash "SHA256" or "SHA512"; padding "PKCS1" or "NONE".
  virtual bool Sign(const std::string& subject, const std::vector<uint8_t>& data,
                    std::vector<uint8_t>& signature, const std::string& hashAlgorithm,
                    const std::string& paddingScheme, bool systemStore) = 0;
  virtual bool InstallRootCA(const std::string& certPem, std::string& fingerprint) = 0;
  // Deletes every matching client certificate; true when one was deleted.
  virtual bool DeleteCerts(const std::string& subject, bool systemStore) = 0;
  virtual bool InstallRootCACRL(const std::string& crlPem, std::string& fingerprint) = 0;
  // (serial text, name text) of every matching certificate of "MY".
  virtual std::vector<std::pair<std::string, std::string>> GetCertsSN(const std::string& subject,
                                                                      bool systemStore) = 0;
  virtual bool DeleteCertByThumbprint(const std::string& thumbprint, bool systemStore) = 0;
  virtual bool DeleteCRLByFingerprint(const std::string& fingerprint, bool systemStore) = 0;
  // (not before, not after) in seconds since 1970-01-01 UTC of every
  // matching certificate of "MY".
  virtual std::vector<std::pair<int64_t, int64_t>> GetCertsTimes(const std::string& subject,
                                                                 bool systemStore) = 0;
};

}  // namespace korva::sdk
