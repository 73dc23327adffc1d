#include "ipc/IpcCrt.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/SecureMemset.h"
#include "file/FileUtils.h"
#include "korva/sdk/InterruptibleSleeper.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/AtomicFile.h"
#include "platform/ProgramGroup.h"

namespace korva {

namespace {

// What a client must read: the owner and the program's group.
constexpr mode_t kClientFileMode = 0640;

void WipeAndFree(CrtBuffer& buffer) {
  if (buffer.buf != nullptr) SecureZero(buffer.buf, static_cast<size_t>(buffer.len) + 1);
  free(buffer.buf);
  buffer.buf = nullptr;
}

bool Allocate(CrtBuffer& buffer, int32_t len, const char* failure) {
  buffer.buf = static_cast<unsigned char*>(calloc(static_cast<size_t>(len) + 1, 1));
  if (buffer.buf == nullptr) {
    KLOG_ERROR("%s", failure);
    return false;
  }
  buffer.len = len;
  return true;
}

bool WriteClientFile(const std::string& path, const unsigned char* bytes, int32_t len) {
  return AtomicFile::ReplaceWithMode(
      path, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)),
      kClientFileMode, ProgramGroup::Id());
}

// A whole file read for GetClientPri; wiped and freed with the object.
struct FileBuffer {
  char* bytes = nullptr;
  size_t length = 0;

  explicit FileBuffer(const std::string& path) {
    if (!FileUtils().ReadAllByteFromFile(path, bytes, length)) length = 0;
  }
  ~FileBuffer() {
    if (bytes != nullptr) SecureZero(bytes, length);
    FileUtils().FreeBuffer(bytes);
  }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  unsigned char* data() const { return reinterpret_cast<unsigned char*>(bytes); }
  // True when the file was read and holds exactly `expected` bytes.
  bool HasSize(const std::string& path, int32_t expected) const {
    if (bytes != nullptr && length == static_cast<size_t>(expected)) return true;
    if (bytes != nullptr) {
      KLOG_ERROR("[GetClientPri] %s holds %zu bytes instead of %d.", path.c_str(), length,
                 expected);
    }
    return false;
  }
};

// Secrets of fixed size on the stack, wiped when they go out of scope.
template <size_t N>
struct SecretBytes {
  unsigned char bytes[N] = {};
  ~SecretBytes() { SecureZero(bytes, N); }
};

}  // namespace

IpcCrt::IpcCrt(const std::string& folder)
    : mServerCrtFile(folder + ServerCertPath),
      mClientCrtFile(folder + ClientCertPath),
      mClientKeyFile(folder + ClientKeyPath),
      mSaltFile(folder + RootSaltPath),
      mIvFile(folder + ClientIvPath) {}

bool IpcCrt::InitClientParam(ClientParam& param) {
  if (!Allocate(param.ivBuf, kIvLen, "GenerateClientCrt: new ivBuf failed.")) return false;
  if (Allocate(param.salt, kSaltLen, "GenerateClientCrt: new salt failed.") &&
      Allocate(param.clientKey, kClientKeyLen, "GenerateClientCrt: new clientKey failed.") &&
      Allocate(param.rootKey, kRootKeyLen, "GenerateClientCrt: new rootKey failed.") &&
      Allocate(param.keyMaterial, kKeyMaterialLen, "InitMaterialBuffs: new keyMaterial failed.")) {
    return true;
  }
  ReleaseClientParam(param);
  return false;
}

EncryptParam IpcCrt::MakeEncryptParam(const ClientParam& param) {
  return EncryptParam{param.clientKey.buf, kClientKeyLen, param.rootKey.buf,
                      kRootKeyLen,         param.ivBuf.buf, kIvLen};
}

void IpcCrt::ReleaseClientParam(ClientParam& param) {
  WipeAndFree(param.ivBuf);
  WipeAndFree(param.clientKey);
  WipeAndFree(param.salt);
  WipeAndFree(param.rootKey);
  WipeAndFree(param.keyMaterial);
}

void IpcCrt::ReleaseResult(EncryptResult* result) {
  if (result == nullptr || result->out == nullptr) return;
  SecureZero(result->out, static_cast<size_t>(kResultLen));
  free(result->out);
  result->out = nullptr;
  result->outLen = 0;
}

void IpcCrt::GenerateClientCrt(const KeyMaterialPaths& paths) {
  CryptoUtils* crypto = CryptoUtils::GetInstance();
  ClientParam param;
  if (!InitClientParam(param)) {
    KLOG_ERROR("InitClientParam failed..");
    return;
  }
  crypto->GetIv(param.ivBuf.buf, kIvLen);

  InterruptibleSleeper sleeper;
  bool made = false;
  for (int attempt = 0; attempt < kAttempts && !made; ++attempt) {
    if (attempt > 0) sleeper.Sleep(kRetryWaitMs);
    made = crypto->GenerateX509(mClientCrtFile, param.clientKey.buf, kRsaBits, mValidDays);
  }
  if (!made) {
    KLOG_ERROR("GenerateClientCrt: no client certificate, the client key is not written.");
    ReleaseClientParam(param);
    return;
  }
  FileUtils::ChangeUnixFileMode(mClientCrtFile, Perm640);
  [[maybe_unused]] int chowned = chown(mClientCrtFile.c_str(), static_cast<uid_t>(-1),
                                       ProgramGroup::Id());

  if (!crypto->GenKeyMaterial(paths.firstComponent, paths.secondComponent, paths.thirdComponent,
                              param.keyMaterial.buf, kKeyMaterialLen)) {
    KLOG_ERROR("GenerateClientCrt: no key material, the client key is not written.");
    ReleaseClientParam(param);
    return;
  }
  if (!crypto->GenerateRootKey(param.salt.buf, kSaltLen, param.rootKey.buf, kRootKeyLen,
                               param.keyMaterial.buf, kKeyMaterialLen)) {
    KLOG_ERROR("GenerateClientCrt: no root key, the client key is not written.");
    ReleaseClientParam(param);
    return;
  }

  EncryptResult result;
  if (!CryptoUtils::InitEncryptResult(&result.out, kResultLen)) {
    ReleaseClientParam(param);
    return;
  }
  const EncryptParam encrypt = MakeEncryptParam(param);
  if (crypto->AesEncrypt(&encrypt, &result) != 0) {
    KLOG_ERROR("GenerateClientCrt: the client key could not be encrypted and is not written.");
  } else {
    WriteClientEncryptFile(param, result);
    KLOG_INFO("file v=%s file s=%s file p= %s", mIvFile.c_str(), mSaltFile.c_str(),
              mClientKeyFile.c_str());
  }
  ReleaseClientParam(param);
  free(result.out);
}

bool IpcCrt::WriteClientEncryptFile(const ClientParam& param, const EncryptResult& result) {
  InterruptibleSleeper sleeper;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) sleeper.Sleep(kRetryWaitMs);
    if (!WriteClientFile(mSaltFile, param.salt.buf, kSaltLen)) {
      KLOG_ERROR("Write Client Salt To File Failed.");
    } else if (!WriteClientFile(mIvFile, param.ivBuf.buf, kIvLen)) {
      KLOG_ERROR("Write Client IV To File Failed.");
    } else if (!WriteClientFile(mClientKeyFile, result.out, result.outLen)) {
      KLOG_ERROR("Write Client Pri To File Failed.");
    } else {
      return true;
    }
  }
  return false;
}

std::string IpcCrt::GenerateServerCrt() {
  // One byte more than the key PEM may fill keeps it zero-terminated.
  CrtBuffer key;
  if (!Allocate(key, kClientKeyLen, "GenerateServerCrt: new key buffer failed.")) {
    return std::string();
  }
  CryptoUtils::GetInstance()->GenerateX509(mServerCrtFile, key.buf, kRsaBits, mValidDays);
  std::string pem(reinterpret_cast<const char*>(key.buf));
  WipeAndFree(key);
  FileUtils::ChangeUnixFileMode(mServerCrtFile, Perm644);
  return pem;
}

void IpcCrt::GetClientPri(const KeyMaterialPaths& paths, EncryptResult* result) {
  if (result == nullptr) return;
  result->out = nullptr;
  result->outLen = 0;

  const FileBuffer iv(mIvFile);
  const FileBuffer salt(mSaltFile);
  const FileBuffer cipher(mClientKeyFile);
  KLOG_INFO("[GetClientPri] Read info from file v=%s file s=%s file p= %s", mIvFile.c_str(),
            mSaltFile.c_str(), mClientKeyFile.c_str());
  // Exact sizes only: anything else is a mixed, cut or foreign set.
  if (!iv.HasSize(mIvFile, kIvLen) || !salt.HasSize(mSaltFile, kSaltLen) ||
      !cipher.HasSize(mClientKeyFile, kClientKeyFileLen)) {
    return;
  }

  CryptoUtils* crypto = CryptoUtils::GetInstance();
  SecretBytes<kKeyMaterialLen> keyMaterial;
  SecretBytes<kRootKeyLen> rootKey;
  if (!crypto->GetKeyMaterialFromFile(paths.firstComponent, paths.secondComponent,
                                      paths.thirdComponent, keyMaterial.bytes,
                                      kKeyMaterialLen) ||
      !crypto->GetRootKeyBySalt(salt.data(), kSaltLen, rootKey.bytes, kRootKeyLen,
                                keyMaterial.bytes, kKeyMaterialLen)) {
    KLOG_ERROR("[GetClientPri] no root key, the client key cannot be recovered.");
    return;
  }

  EncryptResult plain;
  if (!CryptoUtils::InitEncryptResult(&plain.out, kResultLen)) {
    KLOG_ERROR("New plain failed.");
    return;
  }
  DecryptParam decrypt;
  decrypt.base64Decode = cipher.data();
  decrypt.base64DecodeLen = kClientKeyFileLen;
  decrypt.key = rootKey.bytes;
  decrypt.iv = iv.data();
  decrypt.ivLen = kIvLen;
  if (crypto->AesDecrypt(&decrypt, &plain) != 0) {
    ReleaseResult(&plain);
    return;
  }
  *result = plain;
}

}  // namespace korva
