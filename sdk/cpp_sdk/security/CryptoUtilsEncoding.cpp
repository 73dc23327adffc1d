// Base64 through an OpenSSL BIO chain (a Base64 filter on a memory BIO, one
// line without breaks), hex and line wrapping.
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "log/LogUtils.h"
#include "security/CryptoUtils.h"

namespace {

struct BioFreeAll {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioFreeAll>;

// A Base64 filter without line breaks pushed onto `sink`; takes `sink` over.
// Null when a BIO cannot be made or pushed, after the matching error line.
BioChain MakeBase64Chain(BIO* sink, const char* pushError) {
  BIO* filter = BIO_new(BIO_f_base64());
  if (filter == nullptr || sink == nullptr) {
    BIO_free(filter);
    BIO_free(sink);
    KLOG_ERROR("[CryptoUtils] BIO_new err");
    return nullptr;
  }
  BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
  BIO* chain = BIO_push(filter, sink);
  if (chain == nullptr) {
    BIO_free(filter);
    BIO_free(sink);
    KLOG_ERROR("%s", pushError);
    return nullptr;
  }
  return BioChain(chain);
}

}  // namespace

bool CryptoUtils::CheckInput(const void* bytes, int length, const void* out) {
  if (bytes == nullptr || out == nullptr || length <= 0) {
    KLOG_ERROR("[CryptoUtils] base64 encode, invalid input");
    return false;
  }
  return true;
}

std::string CryptoUtils::Base64Encode(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) {
    KLOG_ERROR("[CryptoUtils] base64 encode, invalid input");
    return std::string();
  }
  BioChain chain = MakeBase64Chain(BIO_new(BIO_s_mem()),
                                   "[CryptoUtils] Base64Encode call BIO_push failed.");
  if (!chain) return std::string();
  int written = BIO_write(chain.get(), bytes, length);
  if (written <= 0) {
    KLOG_ERROR("[CryptoUtils] Base64Encode call BIO_write failed, Ret: %d", written);
    return std::string();
  }
  int flushed = BIO_flush(chain.get());
  if (flushed != 1) {
    KLOG_ERROR("[CryptoUtils] Base64Encode call flush failed, Ret: %d", flushed);
    return std::string();
  }
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(chain.get(), &buffer);
  if (buffer == nullptr) {
    KLOG_ERROR("[CryptoUtils] BIO_get_mem_ptr err");
    return std::string();
  }
  return std::string(buffer->data, buffer->length);
}

int CryptoUtils::Base64Encode(const unsigned char* bytes, int length, char** out, int* outLen) {
  if (!CheckInput(bytes, length, outLen == nullptr ? nullptr : out)) return -1;
  BioChain chain = MakeBase64Chain(BIO_new(BIO_s_mem()),
                                   "[CryptoUtils] Base64Encode call BIO_push failed.");
  if (!chain) return -1;
  if (BIO_write(chain.get(), bytes, length) <= 0) {
    KLOG_ERROR("[CryptoUtils] Base64Encode call BIO_write failed.");
    return -1;
  }
  if (BIO_flush(chain.get()) != 1) {
    KLOG_ERROR("[CryptoUtils] Base64Encode call BIO_flush failed");
    return -1;
  }
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(chain.get(), &buffer);
  if (buffer == nullptr) {
    KLOG_ERROR("[CryptoUtils] BIO_get_mem_ptr err");
    return -1;
  }
  char* encoded = static_cast<char*>(malloc(buffer->length > 0 ? buffer->length : 1));
  if (encoded == nullptr) {
    KLOG_ERROR("[CryptoUtils] malloc err");
    return -1;
  }
  memcpy(encoded, buffer->data, buffer->length);
  *out = encoded;
  *outLen = static_cast<int>(buffer->length);
  return 0;
}

bool CryptoUtils::Base64Decode(const char* text, int length, unsigned char** out, int* outLen) {
  if (text == nullptr || out == nullptr || outLen == nullptr || length <= 0) {
    KLOG_ERROR("[CryptoUtils] base64 decode, invalid input");
    return false;
  }
  BioChain chain = MakeBase64Chain(BIO_new_mem_buf(text, length),
                                   "[CryptoUtils] Base64Decode call BIO_push failed.");
  if (!chain) return false;
  const int capacity = static_cast<int>(static_cast<int64_t>(length) * 3 / 4);
  auto* decoded = static_cast<unsigned char*>(malloc(capacity > 0 ? capacity : 1));
  if (decoded == nullptr) {
    KLOG_ERROR("[CryptoUtils] base64 decode, alloc err");
    return false;
  }
  int read = BIO_read(chain.get(), decoded, capacity);
  if (read <= 0) {
    free(decoded);
    KLOG_ERROR("[CryptoUtils] base64 decode, BIO_read err");
    return false;
  }
  *out = decoded;
  *outLen = read;
  return true;
}

int CryptoUtils::Base64Decode(const std::string& text, unsigned char** out, int* outLen) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    KLOG_ERROR("[CryptoUtils] base64 decode, invalid input");
    return -1;
  }
  return Base64Decode(text.data(), static_cast<int>(text.size()), out, outLen) ? 0 : -1;
}

std::string CryptoUtils::BytesToHex(const unsigned char* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  if (bytes == nullptr) return hex;
  hex.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return hex;
}

std::string CryptoUtils::WrapLines(const std::string& text, int width) {
  std::string wrapped;
  if (text.empty()) return wrapped;
  // A width of 0 or less would never advance: the text is one piece then.
  const size_t step = width > 0 ? static_cast<size_t>(width) : text.size();
  wrapped.reserve(text.size() + text.size() / step + 1);
  for (size_t pos = 0; pos < text.size(); pos += step) {
    wrapped.append(text, pos, step);
    wrapped.push_back('\n');
  }
  return wrapped;
}
