#include "security/SensitiveDataContainer.h"

#include <openssl/rand.h>

#include "base/SecureMemset.h"
#include "log/LogUtils.h"
#include "security/CryptoParams.h"
#include "security/CryptoUtils.h"

namespace korva::sdk {

SensitiveDataContainer::SensitiveDataContainer(std::string key) : key_(std::move(key)) {}

SensitiveDataContainer::~SensitiveDataContainer() {
  Clear();
  SecureClearString(key_);
}

bool SensitiveDataContainer::HasUsableKey() const {
  if (key_.empty()) {
    KLOG_ERROR("SensitiveDataContainer not initialized!");
    return false;
  }
  if (key_.size() != kKeyLength) {
    KLOG_ERROR("SensitiveDataContainer key of %zu bytes, AES-256 needs %zu", key_.size(),
               kKeyLength);
    return false;
  }
  return true;
}

bool SensitiveDataContainer::SetPlainData(uint8_t* data, size_t length, bool wipeSource) {
  if (!HasUsableKey()) return false;
  Clear();
  if (data == nullptr || length > kMaxPlainLength) {
    KLOG_ERROR("SensitiveDataContainer cannot hold %zu bytes (at most %zu)", length,
               kMaxPlainLength);
    return false;
  }

  std::vector<uint8_t> sealed(kNonceLength + length + kAesGcmTagLen);
  if (RAND_priv_bytes(sealed.data(), static_cast<int>(kNonceLength)) != 1) {
    KLOG_ERROR("SensitiveDataContainer failed to encrypt data");
    return false;
  }
  EncryptParam param;
  param.plain = data;
  param.plainLen = static_cast<int32_t>(length);
  param.key = reinterpret_cast<const unsigned char*>(key_.data());
  param.keyLen = static_cast<int32_t>(key_.size());
  param.iv = sealed.data();
  param.ivLen = static_cast<int32_t>(kNonceLength);
  EncryptResult result;
  result.out = sealed.data() + kNonceLength;
  if (CryptoUtils::GetInstance()->AesEncrypt(&param, &result) != 0) {
    KLOG_ERROR("SensitiveDataContainer failed to encrypt data");
    return false;
  }

  cipher_ = std::move(sealed);
  if (wipeSource) SecureMemset(data, length, 0, length);
  return true;
}

const uint8_t* SensitiveDataContainer::GetPlainData(size_t& length) {
  if (hasPlain_) {
    length = plain_.size() - 1;
    return plain_.data();
  }
  if (cipher_.empty()) return nullptr;
  if (!HasUsableKey()) return nullptr;
  if (cipher_.size() < kNonceLength + kAesGcmTagLen) {
    KLOG_ERROR("SensitiveDataContainer failed to decrypt data");
    return nullptr;
  }

  // One byte beyond the plaintext, so that even empty data has an address.
  std::vector<uint8_t> plain(cipher_.size() - kNonceLength - kAesGcmTagLen + 1);
  DecryptParam param;
  param.base64Decode = cipher_.data() + kNonceLength;
  param.base64DecodeLen = static_cast<int32_t>(cipher_.size() - kNonceLength);
  param.key = reinterpret_cast<unsigned char*>(key_.data());
  param.iv = cipher_.data();
  param.ivLen = static_cast<int32_t>(kNonceLength);
  EncryptResult result;
  result.out = plain.data();
  if (CryptoUtils::GetInstance()->AesDecrypt(&param, &result) != 0) {
    KLOG_ERROR("SensitiveDataContainer failed to decrypt data");
    SecureWipe(plain);
    return nullptr;
  }

  plain_ = std::move(plain);
  hasPlain_ = true;
  length = plain_.size() - 1;
  return plain_.data();
}

std::vector<uint8_t> SensitiveDataContainer::GetCipherText() const { return cipher_; }

void SensitiveDataContainer::SetCipherText(const uint8_t* data, size_t length) {
  if (data == nullptr) length = 0;
  cipher_.assign(data, data + length);
}

void SensitiveDataContainer::Clear() {
  cipher_.clear();
  ClearPlainData();
}

void SensitiveDataContainer::ClearPlainData() {
  SecureWipe(plain_);
  hasPlain_ = false;
}

}  // namespace korva::sdk
