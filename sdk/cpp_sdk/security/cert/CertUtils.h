// Certificate and key conversions and inspection over OpenSSL 3: PEM to
// objects and back, DER, public keys, PKCS#12 bundles (also as Base64 text),
// SHA-1 fingerprints, serial numbers, subject and issuer texts, the subject
// map, the common name, validity times, subjectAltName entries and the user
// principal name carried in them; and the building of X.509 certificates
// for the local certificate authority: a self-signed CA certificate and
// certificates that CA signs, each with a new RSA key.
//
// Functions that take PEM text parse it, work on the object and free it
// before returning; functions that take an object leave it to the caller.
// Objects handed out are owned by the returned pointer. Nothing is kept
// between calls, so every function may run on any number of threads at
// once. Failures give an empty text, a null object, an empty map or (0, 0),
// after the log lines the functions name; nothing throws.
#pragma once

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace CertUtils {

struct OpenSslFree {
  void operator()(X509* cert) const { X509_free(cert); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
};
using X509Ptr = std::unique_ptr<X509, OpenSslFree>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslFree>;

// Attribute short name ("CN", "O", ...) to value.
using SubjectMap = std::map<std::string, std::string>;
// General-name type number (1 e-mail, 2 DNS, 6 URI, 7 IP address, ...) to
// the texts of that type, in certificate order.
using SanMap = std::map<int, std::vector<std::string>>;
// Not before and not after, in seconds since 1970-01-01 UTC; 0 when unknown.
using Validity = std::pair<int64_t, int64_t>;

// ---- Conversions ------------------------------------------------------------

X509Ptr PEMToX509(const std::string& pem);
// Any unencrypted PEM private-key form the library reads; an encrypted key
// is refused (never prompted for).
PKeyPtr PEMToPrivateKey(const std::string& pem);
std::string X509ToPEM(const X509* cert);
std::vector<unsigned char> X509ToDER(const X509* cert);
// Unencrypted PKCS#8 PEM.
std::string PrivateKeyToPEM(const EVP_PKEY* key);
// The public key (SubjectPublicKeyInfo PEM) of a DER private key, whose
// format is detected.
std::string ExtractPubKey(const std::vector<unsigned char>& privateKeyDer);
// The public key of the certificate, written as ExtractPubKey writes it, so
// equal keys give equal texts.
std::string ExtractPubKeyFromCertPem(const std::string& pem);

// ---- Keys and bundles -------------------------------------------------------

// An RSA key of `bits` bits with the library's default public exponent.
PKeyPtr GenerateRsaKeyPair(int bits);
// A PKCS#12 bundle of one key and one certificate: no friendly name, no CA
// chain, both bags AES-256-CBC, 2048 iterations, MAC iteration count 1 with
// the library's default MAC digest.
Pkcs12Ptr GeneratePKCS12(EVP_PKEY* key, X509* cert, const char* password);
// The DER of that bundle in Base64, in lines of 64 characters each ended by
// "\n".
std::string GeneratePKCS12Base64(const std::string& certPem, const std::string& keyPem,
                                 const std::string& password);

// ---- Fingerprints, serials and names -----------------------------------------

// SHA-1 of the DER certificate as 40 lower-case hex digits.
std::string GetFingerprint(const X509* cert);
// The same; empty without a log line when the PEM does not parse.
std::string GetFingerprintFromPem(const std::string& pem);
// The serial number's content bytes (magnitude, most significant first) as
// lower-case hex: serial 1 gives "01".
std::string QuerySN(const X509* cert);
std::string QuerySN(const std::string& pem);
// The subject in the library's one-line form (RFC 2253 escaping, ", "
// between entries, " = " between name and value), cut to 1023 characters.
std::string QueryCertSubject(const std::string& pem);
// QueryCertSubject split at every ", " and then at " = "; a piece that does
// not give exactly two parts is skipped, and a later name replaces an
// earlier value. The split ignores quoting: a value holding ", " is cut.
SubjectMap GetCertSubjectMap(const std::string& pem);
// The slash-separated one-line forms ("/C=CN/O=X/CN=localhost").
std::string GetSubjectOneLine(const X509* cert);
std::string GetIssuerOneLine(const X509* cert);
// The first common name of the subject as UTF-8.
std::string GetCommonName(const X509* cert);
std::string GetCommonNameFromPem(const std::string& pem);

// ---- Validity and alternative names -----------------------------------------

Validity GetCertsTimes(const std::string& pem);
// Appends every subjectAltName entry to `sans` under its type: e-mail, DNS
// and URI values as UTF-8, IP addresses as text (4 bytes IPv4, 16 bytes
// IPv6, any other length the empty text), other types the empty text. The
// map is not cleared first.
void ParseSAN(const std::string& pem, SanMap& sans);
// The first other-name of type 1.3.6.1.4.1.311.20.2.3 (user principal name)
// holding a UTF8String.
std::string GetUpnFromSAN(const std::string& pem);
// Seconds since the epoch (UTC); 0 when missing or not convertible.
int64_t Asn1TimeToEpoch(const ASN1_TIME* time);

// ---- Building certificates -----------------------------------------------------
//
// Every certificate built here is version 3 with a random positive serial
// of up to 159 bits, valid from now for `days` x 86400 seconds, with one
// subject attribute, the UTF-8 common name, and a new RSA key, signed with
// SHA-256. Each function logs one error line and answers false on failure;
// whatever it already put into the caller's handles stays there, incomplete,
// and is freed with them.

// A new RSA key into `key`, a new certificate holding its public key into
// `cert`: version 3 and a random serial, nothing else set.
bool CreateX509AndKey(X509Ptr& cert, PKeyPtr& key, int bits);
// The same for a key the caller already has.
bool CreateX509ForKey(X509Ptr& cert, EVP_PKEY* key);
// Not before now, not after now + days x 86400 seconds (days up to 24855).
bool SetCertValidity(X509* cert, int32_t days);
// Subject CN = `cn`, issuer = subject.
bool SetCertSubjectAndIssuer(X509* cert, const std::string& cn);
// Basic constraints CA:TRUE, not critical, without a path length.
bool AddBasicConstraints(X509* cert);
// One subjectAltName extension with a DNS name for each entry, in order,
// each taken whole as it is; an entry that is an IPv4 or IPv6 literal also
// gets an IP address name right after its DNS name. No extension for an
// empty list.
bool AddSAN(X509* cert, const std::vector<std::string>& names);
// A self-signed CA certificate for `cn` (basic constraints CA:TRUE) and its
// key.
bool GenerateSelfSignedCert(X509Ptr& cert, PKeyPtr& key, const std::string& cn, int32_t days,
                            int bits);
// A certificate for `cn` with the names `sans`, issued and signed by the CA
// of `caCert` and `caKey`, and its new key. The CA key is not checked
// against the CA certificate.
bool GenerateSignedCert(X509Ptr& cert, PKeyPtr& key, X509* caCert, EVP_PKEY* caKey,
                        const std::string& cn, const std::vector<std::string>& sans,
                        int32_t days, int bits);
// The same for a key the caller already has (made ahead of time, say).
bool SignCertForKey(X509Ptr& cert, EVP_PKEY* key, X509* caCert, EVP_PKEY* caKey,
                    const std::string& cn, const std::vector<std::string>& sans, int32_t days);

// ---- Digests and hex ----------------------------------------------------------

// SHA-1 of the bytes as 40 lower-case hex digits; empty for a null pointer or
// a length of 0 or less.
std::string GetSha1Hex(const unsigned char* bytes, int length);
// Two lower-case hex digits a byte, no separators.
std::string BytesToHex(const unsigned char* bytes, size_t length);

}  // namespace CertUtils
