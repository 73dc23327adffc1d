// Builds certificate signing requests for the client certificates the
// management side issues. The template's own key is never used: a new RSA
// key of the template key's length signs a copy of the template whose
// subject entries named in the request are replaced (appended in key order)
// and which carries one subjectAltName extension per requested entry. The
// new private key goes to the caller as the DER that i2d_PrivateKey writes.
//
// SAN entries have the form "<type>:<value>" ("DNS:host",
// "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:user"); each gives exactly one
// general name, whatever its value holds (a "," adds no names).
//
// No state; every failure is an empty text and an error line.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CSRSubjectInfo {
  std::string commonName;
  std::string countryName;
  std::string province;
  std::string city;
  std::string organization;
  std::vector<std::string> sanEntries;
};

class CertRequestManager {
 public:
  // Subject attribute short name ("CN", "O", ...) to its UTF-8 value.
  using SubjectMap = std::map<std::string, std::string>;

  virtual ~CertRequestManager() = default;

  std::string GenerateCSRFromPEM(const std::string& templatePem, const SubjectMap& subject,
                                 std::vector<uint8_t>& privateKey,
                                 const std::vector<std::string>& sans);
  // A request without a template has no key length to follow: always empty.
  std::string GenerateCSR(const CSRSubjectInfo& info, std::vector<uint8_t>& privateKey);
  // Takes and frees `request`.
  std::string UpdateCSRReq(X509_REQ* request, const SubjectMap& subject,
                           std::vector<uint8_t>& privateKey, const std::vector<std::string>& sans);
  // Removes every entry whose short name is a key of `subject`, then
  // appends the pairs with a value, in key order.
  bool AddSubjectString(X509_REQ* request, const SubjectMap& subject);
  bool AddSAN(X509_REQ* request, const std::vector<std::string>& sans);
  // The RSA key's length in bits; 0 without a key or for another kind.
  int GetRSAKeyLength(X509_REQ* request);
  std::string BIOToBuffer(BIO* bio);
};
