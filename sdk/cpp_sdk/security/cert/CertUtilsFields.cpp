// What a certificate says: fingerprint, serial, subject and issuer, common
// name, validity and alternative names.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "log/LogUtils.h"
#include "security/cert/CertUtils.h"

namespace CertUtils {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
struct ObjectFree {
  void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

constexpr char kUpnOid[] = "1.3.6.1.4.1.311.20.2.3";
constexpr int kSubjectBufferSize = 1024;

GeneralNamesPtr SubjectAltNames(const X509* cert) {
  return GeneralNamesPtr(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
}

std::string Utf8Of(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length <= 0) return std::string();
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// An IP-address entry as text. Only the two lengths an address can have are
// printed: reading 16 bytes of a shorter entry would run past it.
std::string IpAddressText(const ASN1_OCTET_STRING* address) {
  const int length = ASN1_STRING_length(address);
  const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
  if (family == AF_UNSPEC) return std::string();
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, ASN1_STRING_get0_data(address), text, sizeof(text)) == nullptr) {
    return std::string();
  }
  return text;
}

std::string GeneralNameText(const GENERAL_NAME* name) {
  switch (name->type) {
    case GEN_EMAIL:
      return Utf8Of(name->d.rfc822Name);
    case GEN_DNS:
      return Utf8Of(name->d.dNSName);
    case GEN_URI:
      return Utf8Of(name->d.uniformResourceIdentifier);
    case GEN_IPADD:
      return IpAddressText(name->d.iPAddress);
    default:
      return std::string();
  }
}

std::string NameOneLine(const X509_NAME* name) {
  if (name == nullptr) return std::string();
  char* text = X509_NAME_oneline(name, nullptr, 0);
  if (text == nullptr) return std::string();
  std::string line(text);
  OPENSSL_free(text);
  return line;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t found; (found = text.find(separator, start)) != std::string::npos;
       start = found + separator.size()) {
    parts.push_back(text.substr(start, found - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

std::string GetFingerprint(const X509* cert) {
  if (cert == nullptr) {
    KLOG_ERROR("GetFingerprint Unable to read certificate");
    return std::string();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha1(), digest, &size) != 1) {
    KLOG_ERROR("GetFingerprint Unable to calculate digest");
    return std::string();
  }
  return BytesToHex(digest, size);
}

std::string GetFingerprintFromPem(const std::string& pem) {
  X509Ptr cert = PEMToX509(pem);
  if (!cert) return std::string();
  return GetFingerprint(cert.get());
}

std::string QuerySN(const X509* cert) {
  if (cert == nullptr) return std::string();
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  const unsigned char* data = ASN1_STRING_get0_data(serial);
  if (data == nullptr) {
    KLOG_ERROR("[CertUtils] QuerySN call ASN1_STRING_get0_data failed.");
    return std::string();
  }
  const int length = ASN1_STRING_length(serial);
  if (length < 0) {
    KLOG_ERROR("[CertUtils] QuerySN call ASN1_STRING_length failed:%d.", length);
    return std::string();
  }
  return BytesToHex(data, static_cast<size_t>(length));
}

std::string QuerySN(const std::string& pem) {
  X509Ptr cert = PEMToX509(pem);
  return QuerySN(cert.get());
}

std::string QueryCertSubject(const std::string& pem) {
  if (pem.size() > static_cast<size_t>(INT_MAX)) return std::string();
  BioPtr in(BIO_new(BIO_s_mem()));
  const int written = in ? BIO_write(in.get(), pem.data(), static_cast<int>(pem.size())) : 0;
  if (written <= 0) {
    KLOG_ERROR("[CertUtils] QueryCertSubject call BIO_write failed:%d", written);
    return std::string();
  }
  X509Ptr cert(PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    KLOG_ERROR("PEM_read_bio_X509_AUX() failed");
    return std::string();
  }
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  if (subject == nullptr) {
    KLOG_ERROR("[CertUtils] QueryCertSubject call X509_get_subject_name failed.");
    return std::string();
  }
  BioPtr out(BIO_new(BIO_s_mem()));
  const int printed = out ? X509_NAME_print_ex(out.get(), subject, 0, XN_FLAG_ONELINE) : 0;
  if (printed <= 0) {
    KLOG_ERROR("[CertUtils] QueryCertSubject call X509_NAME_print_ex failed:%d", printed);
    return std::string();
  }
  char buffer[kSubjectBufferSize] = {};
  const int read = BIO_read(out.get(), buffer, kSubjectBufferSize - 1);
  if (read <= 0) {
    KLOG_ERROR("[CertUtils] QueryCertSubject call BIO_read failed:%d", read);
    return std::string();
  }
  return std::string(buffer);
}

SubjectMap GetCertSubjectMap(const std::string& pem) {
  SubjectMap map;
  for (const std::string& piece : Split(QueryCertSubject(pem), ", ")) {
    std::vector<std::string> parts = Split(piece, " = ");
    if (parts.size() == 2) map[parts[0]] = parts[1];
  }
  return map;
}

std::string GetSubjectOneLine(const X509* cert) {
  return cert == nullptr ? std::string() : NameOneLine(X509_get_subject_name(cert));
}

std::string GetIssuerOneLine(const X509* cert) {
  return cert == nullptr ? std::string() : NameOneLine(X509_get_issuer_name(cert));
}

std::string GetCommonName(const X509* cert) {
  const X509_NAME* subject = cert == nullptr ? nullptr : X509_get_subject_name(cert);
  if (subject == nullptr) {
    KLOG_ERROR("[CertUtils] GetCommonName call X509_get_subject_name failed.");
    return std::string();
  }
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return std::string();
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
  if (entry == nullptr) {
    KLOG_ERROR("[CertUtils] GetCommonName call X509_NAME_get_entry failed.");
    return std::string();
  }
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  if (data == nullptr) {
    KLOG_ERROR("[CertUtils] GetCommonName call X509_NAME_ENTRY_get_data failed.");
    return std::string();
  }
  return Utf8Of(data);
}

std::string GetCommonNameFromPem(const std::string& pem) {
  X509Ptr cert = PEMToX509(pem);
  if (!cert) return std::string();
  return GetCommonName(cert.get());
}

Validity GetCertsTimes(const std::string& pem) {
  X509Ptr cert = PEMToX509(pem);
  if (!cert) return {0, 0};
  const ASN1_TIME* notBefore = X509_get0_notBefore(cert.get());
  if (notBefore == nullptr) {
    KLOG_ERROR("[CertUtils] GetCertsTimes call X509_get0_notBefore failed.");
    return {0, 0};
  }
  const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
  if (notAfter == nullptr) {
    KLOG_ERROR("[CertUtils] GetCertsTimes call X509_get0_notAfter failed.");
    return {0, 0};
  }
  return {Asn1TimeToEpoch(notBefore), Asn1TimeToEpoch(notAfter)};
}

void ParseSAN(const std::string& pem, SanMap& sans) {
  X509Ptr cert = PEMToX509(pem);
  if (!cert) {
    KLOG_ERROR("[CertUtils] ParseSAN: PEMToX509 err");
    return;
  }
  GeneralNamesPtr names = SubjectAltNames(cert.get());
  if (!names) {
    KLOG_WARN("[CertUtils] ParseSAN: empty san");
    return;
  }
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    std::string value = GeneralNameText(name);
    KLOG_INFO("[CertUtils] ParseSAN: type=%d, val=%s", name->type, value.c_str());
    sans[name->type].push_back(std::move(value));
  }
}

std::string GetUpnFromSAN(const std::string& pem) {
  X509Ptr cert = PEMToX509(pem);
  if (!cert) return std::string();
  GeneralNamesPtr names = SubjectAltNames(cert.get());
  if (!names) return std::string();
  std::unique_ptr<ASN1_OBJECT, ObjectFree> upn(OBJ_txt2obj(kUpnOid, 1));
  if (!upn) return std::string();
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_OTHERNAME) continue;
    const OTHERNAME* other = name->d.otherName;
    if (OBJ_cmp(other->type_id, upn.get()) != 0) continue;
    if (other->value == nullptr || other->value->type != V_ASN1_UTF8STRING) continue;
    const ASN1_UTF8STRING* value = other->value->value.utf8string;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<size_t>(ASN1_STRING_length(value)));
  }
  return std::string();
}

int64_t Asn1TimeToEpoch(const ASN1_TIME* time) {
  if (time == nullptr) return 0;
  struct tm utc;
  std::memset(&utc, 0, sizeof(utc));
  if (ASN1_TIME_to_tm(time, &utc) != 1) return 0;
  // timegm reads the broken-down time as UTC, whatever the time zone.
  const time_t seconds = timegm(&utc);
  return seconds == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(seconds);
}

}  // namespace CertUtils
