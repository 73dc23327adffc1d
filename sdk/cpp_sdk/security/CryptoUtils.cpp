#include "security/CryptoUtils.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "base/SecureMemset.h"
#include "log/LogUtils.h"

CryptoUtils* CryptoUtils::GetInstance() {
  // C++ guarantees that concurrent first callers see one initialisation.
  // Never destroyed, and in the image's own storage, not on the heap: a
  // module library's instance goes with the library when it is closed.
  alignas(CryptoUtils) static unsigned char storage[sizeof(CryptoUtils)];
  static CryptoUtils* const instance = new (storage) CryptoUtils();
  return instance;
}

void CryptoUtils::SetRootDir(const std::string& rootDir) {
  std::lock_guard<std::mutex> lock(mSettingsMutex);
  if (!mRootDir.empty() || rootDir.empty()) return;
  mRootDir = rootDir;
  KLOG_INFO("[CryptoUtils] RootDir %s", mRootDir.c_str());
}

std::string CryptoUtils::GetRootDir() {
  std::lock_guard<std::mutex> lock(mSettingsMutex);
  return mRootDir;
}

bool CryptoUtils::InitEncryptResult(unsigned char** out, int size) {
  unsigned char* buffer =
      size > 0 ? static_cast<unsigned char*>(calloc(static_cast<size_t>(size), 1)) : nullptr;
  if (out == nullptr || buffer == nullptr) {
    free(buffer);
    KLOG_ERROR("new out failed...");
    return false;
  }
  *out = buffer;
  return true;
}

namespace {

void WipeAndFree(unsigned char*& buffer, size_t count) {
  if (buffer == nullptr) return;
  SecureZero(buffer, count);
  free(buffer);
  buffer = nullptr;
}

}  // namespace

void CryptoUtils::FreeDecryptParam(DecryptParam* param) {
  if (param == nullptr) return;
  WipeAndFree(param->cipher, param->cipherLen > 0 ? static_cast<size_t>(param->cipherLen) : 0);
  WipeAndFree(param->base64Decode,
              param->base64DecodeLen > 0 ? static_cast<size_t>(param->base64DecodeLen) : 0);
  // The record carries no key length; the whole allocation is wiped.
  WipeAndFree(param->key, param->key ? malloc_usable_size(param->key) : 0);
}

bool CryptoUtils::CheckBeforeEncrypt(const EncryptParam* param, const EncryptResult* result) {
  if (param == nullptr || result == nullptr) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed nullptr.");
    return false;
  }
  // The output grows by the tag, so its length must stay an int32.
  if (param->plain == nullptr || param->plainLen < 0 ||
      param->plainLen > INT32_MAX - kAesGcmTagLen) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, invalid plain, plainLen=%d.", param->plainLen);
    return false;
  }
  // AES-256 reads 32 key bytes, and GCM without an IV would pick a random
  // one that nobody could decrypt with.
  if (param->key == nullptr || param->keyLen < 32 || param->ivLen < 0 || param->iv == nullptr) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, keyLen=%d, ivLen=%d.", param->keyLen,
               param->ivLen);
    return false;
  }
  if (result->out == nullptr) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, cipher buffer is nullptr.");
    return false;
  }
  return true;
}

bool CryptoUtils::CheckBeforeDecrypt(const DecryptParam* param, const EncryptResult* result) {
  if (param == nullptr || result == nullptr) {
    KLOG_ERROR("[CryptoUtils] Decrypt failed nullptr.");
    return false;
  }
  if (param->cipherLen < 0 || param->base64DecodeLen < 0 || param->ivLen < 0) {
    KLOG_ERROR("[CryptoUtils] Decrypt failed, cipherLen=%d, base64DecodeLen=%d, ivLen=%d.",
               param->cipherLen, param->base64DecodeLen, param->ivLen);
    return false;
  }
  if (result->out == nullptr) {
    KLOG_ERROR("[CryptoUtils] Decrypt failed, plain buffer is nullptr.");
    return false;
  }
  return true;
}

void CryptoUtils::SetOrganizationName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mSettingsMutex);
  mOrganizationName = name;
}

std::string CryptoUtils::GetOrganizationName() {
  std::lock_guard<std::mutex> lock(mSettingsMutex);
  return mOrganizationName;
}
