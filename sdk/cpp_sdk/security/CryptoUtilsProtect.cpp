// Data protection: short secrets sealed by DataProtection under the
// installation's entropy and carried as Base64 text.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/SecureMemset.h"
#include "file/FileUtils.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/AtomicFile.h"
#include "platform/DataProtection.h"
#include "platform/LastError.h"
#include "platform/ThreadImpersonation.h"
#include "security/CryptoUtils.h"

namespace {

constexpr const char* kEntropyFileName = "entropy";
// 12 asks for the minimum of 16 random bytes: 24 characters of Base64.
constexpr int kEntropyByteCount = 12;

// The entropy of one call, freed (and wiped) when it goes out of scope;
// empty when it could not be fetched.
struct Entropy {
  char* bytes = nullptr;
  int length = 0;
  ~Entropy() {
    if (bytes != nullptr) SecureZero(bytes, static_cast<size_t>(length));
    free(bytes);
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes); }
  size_t size() const { return bytes != nullptr ? static_cast<size_t>(length) : 0; }
};

DataProtection::Scope ScopeOf(bool machineScope) {
  return machineScope ? DataProtection::Scope::kMachine : DataProtection::Scope::kUser;
}

bool IsEmptyFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

}  // namespace

bool CryptoUtils::GetCryptEntropy(char** out, int* outLen) {
  if (out == nullptr || outLen == nullptr) return false;
  const std::string folder = GetRootDir() + KeyManagerPath;
  const std::string path = folder + kEntropyFileName;
  // The installation's entropy is the process's, also while a service
  // thread protects for a user it impersonates.
  ThreadImpersonation::AsProcess self;
  if (!self.ok()) return false;
  FileUtils files;
  const auto read_existing = [&]() {
    char* buffer = nullptr;
    size_t length = 0;
    if (!files.ReadAllByteFromFile(path, buffer, length)) return false;
    *out = buffer;
    *outLen = static_cast<int>(length);
    return true;
  };
  bool replace_empty = false;
  if (files.CheckPathExists(path)) {
    if (read_existing()) return true;
    // Only an empty file is made anew: nothing can have been protected
    // under it, while any other entropy that is lost loses the secrets.
    if (!IsEmptyFile(path)) {
      KLOG_ERROR("[CryptoUtils] GetCryptEntropy cannot read the entropy file, err %d",
                 static_cast<int>(GetLastError()));
      return false;
    }
    replace_empty = true;
  } else {
    files.CreateDir(folder, "");
  }

  char* entropy = nullptr;
  int length = 0;
  if (GeneratePwd(&entropy, &length, kEntropyByteCount) != 0) {
    KLOG_ERROR("[CryptoUtils] GetCryptEntropy generate err");
    return false;
  }
  const std::string_view bytes(entropy, static_cast<size_t>(length));
  // The file is made once: of callers that make it at the same time, in
  // this process or another, one wins and the others take its entropy.
  const bool saved = replace_empty
                         ? AtomicFile::ReplaceWithMode(path, bytes, 0600, AtomicFile::kDefaultGroup)
                         : AtomicFile::CreateNew(path, bytes, 0600);
  const bool lost_race = !saved && !replace_empty && errno == EEXIST;
  if (!saved) {
    SecureZero(entropy, static_cast<size_t>(length));
    free(entropy);
    if (lost_race && read_existing()) return true;
    KLOG_ERROR("[CryptoUtils] GetCryptEntropy Save to file err %d",
               static_cast<int>(GetLastError()));
    return false;
  }
  *out = entropy;
  *outLen = length;
  return true;
}

std::string CryptoUtils::Encrypt(const std::string& text, bool machineScope) {
  if (text.empty()) {
    KLOG_ERROR("[CryptoUtils] encrypt, invalid input");
    return std::string();
  }
  return Encrypt(reinterpret_cast<const unsigned char*>(text.data()),
                 static_cast<int>(text.size()), machineScope);
}

std::string CryptoUtils::Encrypt(const unsigned char* bytes, int length, bool machineScope) {
  if (bytes == nullptr || length <= 0) {
    KLOG_ERROR("[CryptoUtils] encrypt, invalid input");
    return std::string();
  }
  // Without the entropy the text is still protected, with an empty one.
  Entropy entropy;
  GetCryptEntropy(&entropy.bytes, &entropy.length);

  std::vector<uint8_t> blob;
  if (!DataProtection::Protect(bytes, static_cast<size_t>(length), entropy.data(),
                               entropy.size(), ScopeOf(machineScope), blob)) {
    KLOG_ERROR("[CryptoUtils] CryptProtectData err=%lu",
               static_cast<unsigned long>(GetLastError()));
    return std::string();
  }
  KLOG_INFO("[CryptoUtils] after encrypt len=%d", static_cast<int>(blob.size()));
  return Base64Encode(blob.data(), static_cast<int>(blob.size()));
}

int CryptoUtils::Decrypt(const std::string& text, unsigned char** out, int* outLen,
                         bool machineScope) {
  if (text.empty() || out == nullptr || outLen == nullptr) {
    KLOG_ERROR("[CryptoUtils] decrypt, invalid input");
    return -1;
  }
  unsigned char* decoded = nullptr;
  int decodedLen = 0;
  if (Base64Decode(text, &decoded, &decodedLen) != 0) return -1;

  Entropy entropy;
  GetCryptEntropy(&entropy.bytes, &entropy.length);

  const DataProtection::Scope scope = ScopeOf(machineScope);
  std::vector<uint8_t> plain;
  bool opened = DataProtection::Unprotect(decoded, static_cast<size_t>(decodedLen),
                                          entropy.data(), entropy.size(), scope, plain);
  if (!opened) {
    // Texts protected while the entropy could not be fetched carry none.
    KLOG_WARN("[CryptoUtils] CryptUnprotectData err(%lu), try again",
              static_cast<unsigned long>(GetLastError()));
    opened = DataProtection::Unprotect(decoded, static_cast<size_t>(decodedLen), nullptr, 0,
                                       scope, plain);
  }
  free(decoded);
  if (!opened) {
    KLOG_ERROR("[CryptoUtils] CryptUnprotectData err=%lu",
               static_cast<unsigned long>(GetLastError()));
    return -1;
  }
  KLOG_DEBUG("[CryptoUtils] after decrypt len=%d", static_cast<int>(plain.size()));
  unsigned char* copy = static_cast<unsigned char*>(malloc(plain.size() + 1));
  if (copy == nullptr) {
    SecureWipe(plain);
    KLOG_ERROR("[CryptoUtils] malloc err");
    return -1;
  }
  if (!plain.empty()) memcpy(copy, plain.data(), plain.size());
  copy[plain.size()] = '\0';
  *out = copy;
  *outLen = static_cast<int>(plain.size());
  SecureWipe(plain);
  return 0;
}

int CryptoUtils::Decrypt(const std::string& text, std::string& out, bool machineScope) {
  if (text.empty()) {
    KLOG_ERROR("[CryptoUtils] Decrypt fail, msg is empty");
    return -1;
  }
  unsigned char* plain = nullptr;
  int length = 0;
  if (Decrypt(text, &plain, &length, machineScope) != 0) return -1;
  out.assign(reinterpret_cast<const char*>(plain), static_cast<size_t>(length));
  SecureZero(plain, static_cast<size_t>(length));
  free(plain);
  return 0;
}
