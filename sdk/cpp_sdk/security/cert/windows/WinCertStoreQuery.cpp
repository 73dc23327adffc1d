// Certificates found by a subject text: listed as PEM, deleted, and their
// serial numbers, names and validity.
#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "security/CryptoUtils.h"
#include "security/cert/windows/WinCertStore.h"

namespace korva::sdk {
namespace {

// What the name fields of a certificate hold at most, as in a buffer of 100
// characters with its terminating zero.
constexpr size_t kMaxNameLength = 99;

unsigned long LastErrorCode() { return static_cast<unsigned long>(GetLastError()); }

CertUtils::X509Ptr ParseDer(const std::string& der) {
  if (der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  return CertUtils::X509Ptr(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
}

std::string Utf8Of(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = value == nullptr ? -1 : ASN1_STRING_to_UTF8(&utf8, value);
  if (length <= 0) return std::string();
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// The subject as the system's subject-string search sees it: the attribute
// values alone, ", " between names and " + " inside a multi-valued one.
std::string SubjectSearchText(const X509* cert) {
  const X509_NAME* name = X509_get_subject_name(cert);
  std::string text;
  int previousSet = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (i > 0) text += X509_NAME_ENTRY_set(entry) == previousSet ? " + " : ", ";
    previousSet = X509_NAME_ENTRY_set(entry);
    text += Utf8Of(X509_NAME_ENTRY_get_data(entry));
  }
  return text;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char a, char b) { return FoldCase(a) == FoldCase(b); }) != text.end();
}

// The DER in the system's Base64-with-header form: 64 characters a line,
// CR LF line ends, and the terminating zero that the size the system reports
// counts.
std::string Base64HeaderText(const std::string& der) {
  if (der.empty() || der.size() > static_cast<size_t>(INT_MAX)) return std::string();
  const std::string base64 = CryptoUtils::Base64Encode(
      reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  if (base64.empty()) return std::string();
  std::string text = "-----BEGIN CERTIFICATE-----\r\n";
  for (char c : CryptoUtils::WrapLines(base64, 64)) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  text += "-----END CERTIFICATE-----\r\n";
  text.push_back('\0');
  return text;
}

// The serial number's DER content bytes, most significant first, "%02X"
// each.
std::string SerialText(const X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &der);
  std::string text;
  if (length > 0) {
    const unsigned char* content = der;
    long contentLength = 0;
    int tag = 0;
    int tagClass = 0;
    if ((ASN1_get_object(&content, &contentLength, &tag, &tagClass, length) & 0x80) == 0) {
      for (long i = 0; i < contentLength; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02X", content[i]);
        text += digits;
      }
    }
  }
  OPENSSL_free(der);
  return text;
}

// A name cut to kMaxNameLength bytes, never inside a UTF-8 sequence.
std::string Cut(std::string name) {
  if (name.size() <= kMaxNameLength) return name;
  size_t end = kMaxNameLength;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

std::string FirstEntry(const X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::string();
  return Utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string FirstSanEmail(const X509* cert) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  std::string email;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && email.empty(); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_EMAIL) email = Utf8Of(name->d.rfc822Name);
  }
  GENERAL_NAMES_free(names);
  return email;
}

// The user principal name, else the simple display name: the first of the
// common name, the unit, the organisation, the e-mail attribute and the
// first e-mail of the alternative names.
std::string NameText(const X509* cert) {
  std::string name = CertUtils::GetUpnFromSAN(CertUtils::X509ToPEM(cert));
  const X509_NAME* subject = X509_get_subject_name(cert);
  for (int nid :
       {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    if (!name.empty()) break;
    name = FirstEntry(subject, nid);
  }
  if (name.empty()) name = FirstSanEmail(cert);
  return Cut(name);
}

}  // namespace

std::vector<CertStoreDir::Item> WinCertStore::FindBySubject(const CertStoreDir& store,
                                                            const std::string& subject) {
  std::vector<CertStoreDir::Item> found;
  for (CertStoreDir::Item& item : store.Certificates()) {
    CertUtils::X509Ptr cert = ParseDer(item.der);
    if (cert && ContainsIgnoringCase(SubjectSearchText(cert.get()), subject)) {
      found.push_back(std::move(item));
    }
  }
  return found;
}

std::vector<std::string> WinCertStore::LoadCerts(const std::string& subject, bool systemStore) {
  mSystemStore = systemStore;
  Impersonation asUser;
  if (!systemStore && !Impersonate(asUser.active)) return {};
  std::unique_ptr<CertStoreDir> store = OpenStore(mClientStoreName, LocationOf(systemStore));
  if (!store) {
    KLOG_ERROR("CertOpenStore failed err: 0x%.8X", GetLastError());
    return {};
  }
  std::vector<std::string> pems;
  for (const CertStoreDir::Item& item : FindBySubject(*store, subject)) {
    KLOG_INFO("Certificate found with common name %s", subject.c_str());
    std::string pem = Base64HeaderText(item.der);
    if (!pem.empty()) pems.push_back(std::move(pem));
  }
  KLOG_INFO("Found %d certificates that matches %s", static_cast<int>(pems.size()),
            subject.c_str());
  return pems;
}

bool WinCertStore::DeleteCerts(const std::string& subject, bool systemStore) {
  mSystemStore = systemStore;
  Impersonation asUser;
  if (!systemStore && !Impersonate(asUser.active)) return false;
  std::unique_ptr<CertStoreDir> store = OpenStore(mClientStoreName, LocationOf(systemStore));
  if (!store) {
    KLOG_ERROR("CertOpenStore failed err: 0x%.8X", GetLastError());
    return false;
  }
  bool deleted = false;
  for (;;) {
    const std::vector<CertStoreDir::Item> found = FindBySubject(*store, subject);
    if (found.empty()) break;
    if (!store->DeleteCertificate(found.front().thumbprint)) {
      KLOG_ERROR("Unable to delete certificate that matches %s", subject.c_str());
      break;
    }
    KLOG_INFO("Deleted 1 certificate that matches %s", subject.c_str());
    deleted = true;
  }
  return deleted;
}

std::vector<std::pair<std::string, std::string>> WinCertStore::GetCertsSN(
    const std::string& subject, bool systemStore) {
  Impersonation asUser;
  if (!systemStore && !Impersonate(asUser.active)) {
    KLOG_ERROR("[WinCertStore] GetCertsSN failed %lu when impersonate user.", LastErrorCode());
    return {};
  }
  std::unique_ptr<CertStoreDir> store = OpenStore(u"MY", LocationOf(systemStore));
  if (!store) {
    KLOG_ERROR("[WinCertStore] GetCertsSN failed %lu when CertOpenStore.", LastErrorCode());
    return {};
  }
  KLOG_INFO("[WinCertStore] GetCertsSN Certificate found with common name %s", subject.c_str());
  std::vector<std::pair<std::string, std::string>> serials;
  for (const CertStoreDir::Item& item : FindBySubject(*store, subject)) {
    CertUtils::X509Ptr cert = ParseDer(item.der);
    serials.emplace_back(SerialText(cert.get()), NameText(cert.get()));
  }
  KLOG_INFO("[WinCertStore] GetCertsSN Found %zu certificates that matches %s.", serials.size(),
            subject.c_str());
  return serials;
}

std::vector<std::pair<int64_t, int64_t>> WinCertStore::GetCertsTimes(const std::string& subject,
                                                                     bool systemStore) {
  Impersonation asUser;
  if (!systemStore && !Impersonate(asUser.active)) {
    KLOG_ERROR("[WinCertStore] GetCertsTimes failed %lu when impersonate user.", LastErrorCode());
    return {};
  }
  std::unique_ptr<CertStoreDir> store = OpenStore(u"MY", LocationOf(systemStore));
  if (!store) {
    KLOG_ERROR("[WinCertStore] GetCertsTimes failed %lu when CertOpenStore.", LastErrorCode());
    return {};
  }
  KLOG_INFO("[WinCertStore] GetCertsTimes Certificate found with common name %s", subject.c_str());
  std::vector<std::pair<int64_t, int64_t>> times;
  for (const CertStoreDir::Item& item : FindBySubject(*store, subject)) {
    CertUtils::X509Ptr cert = ParseDer(item.der);
    times.emplace_back(CertUtils::Asn1TimeToEpoch(X509_get0_notBefore(cert.get())),
                       CertUtils::Asn1TimeToEpoch(X509_get0_notAfter(cert.get())));
  }
  return times;
}

}  // namespace korva::sdk
