// AES-256-GCM over caller buffers. The ciphertext is always followed by its
// 16-byte tag, and decryption refuses anything whose tag does not match.
#include <openssl/evp.h>

#include <memory>

#include "base/SecureMemset.h"
#include "log/LogUtils.h"
#include "security/CryptoUtils.h"

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

int CryptoUtils::AesEncrypt(const EncryptParam* param, EncryptResult* result) {
  if (!CheckBeforeEncrypt(param, result)) return -1;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, cannot create the cipher context.");
    return -1;
  }
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, cannot initialise AES-256-GCM.");
    return -1;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, param->ivLen, nullptr) != 1) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, cannot set the IV length %d.", param->ivLen);
    return -1;
  }
  if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, param->key, param->iv) != 1) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, cannot set key and IV.");
    return -1;
  }
  int updated = 0;
  if (EVP_EncryptUpdate(ctx.get(), result->out, &updated, param->plain, param->plainLen) != 1) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, update failed.");
    return -1;
  }
  int finished = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), result->out + updated, &finished) != 1) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, final step failed.");
    return -1;
  }
  unsigned char* tag = result->out + updated + finished;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagLen, tag) != 1) {
    KLOG_ERROR("[CryptoUtils] Encrypt failed, cannot get the tag.");
    return -1;
  }
  result->outLen = updated + finished + kAesGcmTagLen;
  return 0;
}

int CryptoUtils::AesDecrypt(DecryptParam* param, EncryptResult* result) {
  if (!CheckBeforeDecrypt(param, result)) return -1;
  if (param->base64Decode == nullptr || param->key == nullptr || param->iv == nullptr) {
    KLOG_ERROR("[CryptoUtils] Decrypt failed, ciphertext, key or iv is nullptr.");
    return -1;
  }
  if (param->base64DecodeLen < kAesGcmTagLen) {
    KLOG_ERROR("[CryptoUtils] Decrypt failed, ciphertext of %d bytes holds no tag.",
               param->base64DecodeLen);
    return -1;
  }
  const int cipherLen = param->base64DecodeLen - kAesGcmTagLen;
  unsigned char* tag = param->base64Decode + cipherLen;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    KLOG_ERROR("[CryptoUtils] Decrypt failed, cannot create the cipher context.");
    return -1;
  }
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    KLOG_ERROR("[CryptoUtils] Decrypt failed, cannot initialise AES-256-GCM.");
    return -1;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, param->ivLen, nullptr) != 1) {
    KLOG_ERROR("[CryptoUtils] Decrypt failed, cannot set the IV length %d.", param->ivLen);
    return -1;
  }
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, param->key, param->iv) != 1) {
    KLOG_ERROR("[CryptoUtils] Decrypt failed, cannot set key and IV.");
    return -1;
  }
  int updated = 0;
  if (EVP_DecryptUpdate(ctx.get(), result->out, &updated, param->base64Decode, cipherLen) != 1) {
    SecureZero(result->out, static_cast<size_t>(cipherLen));
    KLOG_ERROR("[CryptoUtils] Decrypt failed, update failed.");
    return -1;
  }
  int finished = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagLen, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), result->out + updated, &finished) != 1) {
    // Unauthenticated plaintext never reaches the caller.
    SecureZero(result->out, static_cast<size_t>(cipherLen));
    KLOG_ERROR("[CryptoUtils] Decrypt failed, the tag does not match.");
    return -1;
  }
  result->outLen = updated + finished;
  return 0;
}

int CryptoUtils::AesDecryptDropTag(DecryptParam* param, EncryptResult* result) {
  return AesDecrypt(param, result);
}
