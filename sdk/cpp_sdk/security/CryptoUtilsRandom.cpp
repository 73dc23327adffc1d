// Random values from OpenSSL's generators: the private one for IVs and
// keys, the public one for plain numbers.
#include <openssl/rand.h>

#include "log/LogUtils.h"
#include "security/CryptoUtils.h"

void CryptoUtils::GetIv(unsigned char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  int ret = RAND_priv_bytes(buffer, length);
  if (ret != 1) KLOG_ERROR("[CryptoUtils] GetIv call RAND_priv_bytes failed, Ret: %d", ret);
}

void CryptoUtils::GenerateKey(unsigned char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  int ret = RAND_priv_bytes(buffer, length);
  if (ret != 1) KLOG_ERROR("[CryptoUtils] GenerateKey call RAND_priv_bytes failed, Ret: %d", ret);
}

uint32_t CryptoUtils::GetRandomNum() {
  uint32_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value)) != 1) {
    KLOG_ERROR("Get random Number failed");
  }
  return value;
}
