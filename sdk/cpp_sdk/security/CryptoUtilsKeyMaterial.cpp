// The key material (three random component files combined by exclusive-or),
// the PBKDF2 root key derived from it, and random passwords.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/SecureMemset.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/AtomicFile.h"
#include "platform/ProgramGroup.h"
#include "security/CryptoUtils.h"

namespace {

constexpr size_t kComponentLen = CryptoUtils::kKeyMaterialLen;
constexpr mode_t kComponentFileMode = 0640;

// Three components that are wiped when they go out of scope.
struct Components {
  unsigned char bytes[3][kComponentLen] = {};
  ~Components() { SecureZero(bytes, sizeof(bytes)); }
};

void Combine(const Components& parts, unsigned char* keyMaterial) {
  for (size_t i = 0; i < kComponentLen; ++i) {
    keyMaterial[i] = parts.bytes[0][i] ^ parts.bytes[1][i] ^ parts.bytes[2][i];
  }
}

// Reads one component file, which must hold exactly kComponentLen bytes.
bool ReadComponent(FileUtils& files, const std::string& path, unsigned char* out,
                   const char* name) {
  char* buffer = nullptr;
  size_t length = 0;
  if (!files.ReadAllByteFromFile(path, buffer, length)) {
    KLOG_WARN("[GetKeyMaterialFromFile] ReadAllByteFromFile %s failed.", name);
    return false;
  }
  const bool exact = length == kComponentLen;
  if (exact) {
    memcpy(out, buffer, kComponentLen);
  } else {
    KLOG_WARN("[GetKeyMaterialFromFile] %s holds %zu bytes instead of %zu.", name, length,
              kComponentLen);
  }
  SecureZero(buffer, length);
  files.FreeBuffer(buffer);
  return exact;
}

bool CheckKeyMaterialBuffer(const unsigned char* keyMaterial, int size, const char* caller) {
  if (keyMaterial != nullptr && size >= CryptoUtils::kKeyMaterialLen) return true;
  KLOG_ERROR("[CryptoUtils] %s key material buffer of %d bytes is too small.", caller, size);
  return false;
}

// PBKDF2-HMAC-SHA256 of the key material and the salt: 1 on success, else
// what the derivation returned (0 for unusable arguments).
int Derive(const unsigned char* salt, int saltLen, unsigned char* rootKey, int rootKeyLen,
           const unsigned char* keyMaterial, int keyMaterialLen) {
  if (rootKey == nullptr || rootKeyLen <= 0 || keyMaterial == nullptr || keyMaterialLen <= 0 ||
      saltLen < 0) {
    return 0;
  }
  return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(keyMaterial), keyMaterialLen, salt,
                           saltLen, CryptoUtils::kRootKeyIterations, EVP_sha256(), rootKeyLen,
                           rootKey);
}

}  // namespace

bool CryptoUtils::GenKeyMaterial(const std::string& first, const std::string& second,
                                 const std::string& third, unsigned char* keyMaterial,
                                 int size) {
  if (!CheckKeyMaterialBuffer(keyMaterial, size, "GenKeyMaterial")) return false;
  FileUtils files;
  if (files.CheckPathExists(first)) {
    return GetKeyMaterialFromFile(first, second, third, keyMaterial, size);
  }

  Components parts;
  bool drawn = true;
  for (auto& part : parts.bytes) drawn = RAND_bytes(part, kComponentLen) == 1 && drawn;
  if (!drawn) {
    KLOG_ERROR("[CryptoUtils] GenKeyMaterial call RAND_bytes failed.");
    return false;
  }

  // Each file gets its mode and group before its content: no moment in which
  // a component is readable by anyone else.
  const std::string* paths[] = {&first, &second, &third};
  const gid_t group = ProgramGroup::Id();
  for (int i = 0; i < 3; ++i) {
    std::string_view bytes(reinterpret_cast<const char*>(parts.bytes[i]), kComponentLen);
    if (!AtomicFile::ReplaceWithMode(*paths[i], bytes, kComponentFileMode, group)) {
      KLOG_WARN("[GenKeyMaterial] WriteContextToFile failed.");
      for (const std::string* path : paths) unlink(path->c_str());
      SecureZero(keyMaterial, kComponentLen);
      return false;
    }
  }
  Combine(parts, keyMaterial);
  return true;
}

bool CryptoUtils::GetKeyMaterialFromFile(const std::string& first, const std::string& second,
                                         const std::string& third, unsigned char* keyMaterial,
                                         int size) {
  if (!CheckKeyMaterialBuffer(keyMaterial, size, "GetKeyMaterialFromFile")) return false;
  FileUtils files;
  Components parts;
  if (!ReadComponent(files, first, parts.bytes[0], "firstComponent") ||
      !ReadComponent(files, second, parts.bytes[1], "secondComponent") ||
      !ReadComponent(files, third, parts.bytes[2], "thirdComponent")) {
    return false;
  }
  Combine(parts, keyMaterial);
  return true;
}

bool CryptoUtils::GenerateRootKey(unsigned char* salt, int saltLen, unsigned char* rootKey,
                                  int rootKeyLen, const unsigned char* keyMaterial,
                                  int keyMaterialLen) {
  int ret = salt != nullptr && saltLen > 0 ? RAND_priv_bytes(salt, saltLen) : 0;
  if (ret != 1) {
    KLOG_ERROR("[CryptoUtils] GenerateRootKey call RAND_priv_bytes failed, Ret: %d", ret);
    return false;
  }
  ret = Derive(salt, saltLen, rootKey, rootKeyLen, keyMaterial, keyMaterialLen);
  if (ret != 1) KLOG_ERROR("[CryptoUtils] GenerateRootKey call PKCS5_PBKDF2_HMAC failed:%d", ret);
  return ret == 1;
}

bool CryptoUtils::GetRootKeyBySalt(const unsigned char* salt, int saltLen,
                                   unsigned char* rootKey, int rootKeyLen,
                                   const unsigned char* keyMaterial, int keyMaterialLen) {
  if (salt == nullptr) {
    KLOG_ERROR("GetRootKeyBySalt salt is nullptr.");
    return false;
  }
  const int ret = Derive(salt, saltLen, rootKey, rootKeyLen, keyMaterial, keyMaterialLen);
  if (ret != 1) KLOG_ERROR("[CryptoUtils] GetRootKeyBySalt call PKCS5_PBKDF2_HMAC failed:%d", ret);
  return ret == 1;
}

int CryptoUtils::GeneratePwd(char** out, int* outLen, int byteCount) {
  if (out == nullptr || outLen == nullptr) {
    KLOG_ERROR("[CryptoUtils] GeneratePwd: invalid input");
    return -1;
  }
  const int count = byteCount < 16 ? 16 : byteCount;
  unsigned char* scratch = static_cast<unsigned char*>(calloc(static_cast<size_t>(count), 1));
  if (scratch == nullptr) {
    KLOG_ERROR("[CryptoUtils] malloc err");
    return -1;
  }
  int ret = -1;
  if (RAND_priv_bytes(scratch, count) != 1) {
    KLOG_ERROR("[CryptoUtils] RAND_priv_bytes err");
  } else {
    ret = Base64Encode(scratch, count, out, outLen);
  }
  SecureZero(scratch, static_cast<size_t>(count));
  free(scratch);
  return ret;
}
