// Conversions between PEM, DER and objects, public keys, PKCS#12 bundles and
// digests.
#include "security/cert/CertUtils.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

#include "base/SecureMemset.h"
#include "log/LogUtils.h"
#include "security/CryptoUtils.h"

namespace CertUtils {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Keys are never encrypted here: an encrypted one is refused instead of
// prompting on the terminal, which is what a null callback would do.
int NoPassword(char*, int, int, void*) { return -1; }

BioPtr ReadBio(const std::string& text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// What a memory BIO holds, as text; empty when it holds nothing.
std::string BioText(BIO* bio) {
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(bio, &mem);
  if (mem == nullptr || mem->data == nullptr) return std::string();
  return std::string(mem->data, mem->length);
}

std::string PublicKeyPem(EVP_PKEY* key) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) {
    KLOG_ERROR("[CertUtils :: ExtractPubKey] bioMem is null");
    return std::string();
  }
  if (PEM_write_bio_PUBKEY(out.get(), key) != 1) return std::string();
  return BioText(out.get());
}

}  // namespace

X509Ptr PEMToX509(const std::string& pem) {
  BioPtr in = ReadBio(pem);
  if (!in) return nullptr;
  return X509Ptr(PEM_read_bio_X509(in.get(), nullptr, NoPassword, nullptr));
}

PKeyPtr PEMToPrivateKey(const std::string& pem) {
  BioPtr in = ReadBio(pem);
  if (!in) return nullptr;
  return PKeyPtr(PEM_read_bio_PrivateKey(in.get(), nullptr, NoPassword, nullptr));
}

std::string X509ToPEM(const X509* cert) {
  if (cert == nullptr) return std::string();
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) {
    KLOG_ERROR("[CertUtils] X509ToPEM call BIO_new failed.");
    return std::string();
  }
  if (PEM_write_bio_X509(out.get(), cert) != 1) return std::string();
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(out.get(), &mem);
  if (mem == nullptr) {
    KLOG_ERROR("[CertUtils::X509ToPEM] mem is null");
    return std::string();
  }
  return std::string(mem->data, mem->length);
}

std::vector<unsigned char> X509ToDER(const X509* cert) {
  if (cert == nullptr) return {};
  const int length = i2d_X509(cert, nullptr);
  if (length <= 0) return {};
  std::vector<unsigned char> der(static_cast<size_t>(length));
  unsigned char* out = der.data();
  if (i2d_X509(cert, &out) != length) return {};
  return der;
}

std::string PrivateKeyToPEM(const EVP_PKEY* key) {
  if (key == nullptr) return std::string();
  // The memory BIO wipes its buffer when it is freed.
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out ||
      PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    KLOG_ERROR("PEM_write_bio_PrivateKey err");
    return std::string();
  }
  return BioText(out.get());
}

std::string ExtractPubKey(const std::vector<unsigned char>& privateKeyDer) {
  if (privateKeyDer.empty() || privateKeyDer.size() > static_cast<size_t>(LONG_MAX)) {
    return std::string();
  }
  const unsigned char* in = privateKeyDer.data();
  PKeyPtr key(d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(privateKeyDer.size())));
  if (!key) return std::string();
  return PublicKeyPem(key.get());
}

std::string ExtractPubKeyFromCertPem(const std::string& pem) {
  X509Ptr cert = PEMToX509(pem);
  if (!cert) return std::string();
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (key == nullptr) return std::string();
  return PublicKeyPem(key);
}

PKeyPtr GenerateRsaKeyPair(int bits) { return PKeyPtr(CryptoUtils::GenerateRsaKeyPair(bits)); }

Pkcs12Ptr GeneratePKCS12(EVP_PKEY* key, X509* cert, const char* password) {
  if (key == nullptr || cert == nullptr || password == nullptr) {
    KLOG_ERROR("[CertUtils] GeneratePKCS12: invalid input");
    return nullptr;
  }
  constexpr int kIterations = 2048;
  constexpr int kMacIterations = 1;
  // A certificate NID of 0 takes the library's default (AES-256-CBC).
  return Pkcs12Ptr(PKCS12_create(password, nullptr, key, cert, nullptr, NID_aes_256_cbc, 0,
                                 kIterations, kMacIterations, 0));
}

std::string GeneratePKCS12Base64(const std::string& certPem, const std::string& keyPem,
                                 const std::string& password) {
  if (certPem.empty() || keyPem.empty() || password.empty()) {
    KLOG_ERROR("[CertUtils] GeneratePKCS12Base64 err, invalid input");
    return std::string();
  }
  PKeyPtr key = PEMToPrivateKey(keyPem);
  X509Ptr cert = PEMToX509(certPem);
  if (!key || !cert) {
    KLOG_ERROR("[CertUtils] cert or key parse err");
    return std::string();
  }
  Pkcs12Ptr bundle = GeneratePKCS12(key.get(), cert.get(), password.c_str());
  if (!bundle) return std::string();

  const int length = i2d_PKCS12(bundle.get(), nullptr);
  if (length <= 0) {
    KLOG_ERROR("[CertLocal] i2d_PKCS12 get len err=%lu", ERR_get_error());
    return std::string();
  }
  std::vector<unsigned char> der(static_cast<size_t>(length));
  unsigned char* out = der.data();
  std::string base64;
  if (i2d_PKCS12(bundle.get(), &out) <= 0) {
    KLOG_ERROR("[CertLocal] i2d_PKCS12 output err=%lu", ERR_get_error());
  } else {
    base64 = CryptoUtils::Base64Encode(der.data(), length);
    if (!base64.empty()) {
      KLOG_INFO("[CertLocal] generate pkcs12 success, size=%d", static_cast<int>(base64.size()));
    }
  }
  SecureZero(der.data(), der.size());
  return CryptoUtils::WrapLines(base64, 64);
}

std::string GetSha1Hex(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes, static_cast<size_t>(length), digest, &size, EVP_sha1(), nullptr) != 1) {
    return std::string();
  }
  return BytesToHex(digest, size);
}

std::string BytesToHex(const unsigned char* bytes, size_t length) {
  return CryptoUtils::BytesToHex(bytes, length);
}

}  // namespace CertUtils
