#include "platform/DataProtection.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"
#include "platform/ThreadImpersonation.h"

namespace {

constexpr mode_t kStateFolderMode = 0755;
constexpr mode_t kKeyFolderMode = 0700;
constexpr mode_t kKeyFileMode = 0600;

// A key that is wiped when it goes out of scope.
struct Key {
  unsigned char bytes[DataProtection::kKeyLen] = {};
  ~Key() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

bool FailErrno(int err) {
  SetLastErrorFromErrno(err);
  return false;
}

// Creates every missing level of `folder`; the last one gets `leafMode`.
bool MakeFolders(const std::string& folder, mode_t leafMode) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const bool leaf = slash == std::string::npos;
    const std::string level = leaf ? folder : folder.substr(0, slash);
    if (!level.empty() && mkdir(level.c_str(), leaf ? leafMode : kStateFolderMode) != 0 &&
        errno != EEXIST) {
      return false;
    }
    if (leaf) return true;
  }
}

// Reads a key file that must hold exactly kKeyLen bytes.
bool ReadKey(int fd, Key& key) {
  struct stat info;
  if (fstat(fd, &info) != 0) return FailErrno(errno);
  if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(DataProtection::kKeyLen)) {
    return Fail(ERROR_INVALID_DATA);
  }
  size_t done = 0;
  while (done < sizeof(key.bytes)) {
    ssize_t n = read(fd, key.bytes + done, sizeof(key.bytes) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? FailErrno(errno) : Fail(ERROR_INVALID_DATA);
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether the key file open at `fd` is a regular file of the wrong size:
// cut (a full disk, a crash of another tool) or overwritten, never a key.
bool IsDamagedKey(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_size != static_cast<off_t>(DataProtection::kKeyLen);
}

// The scope's key, made when its file does not exist yet. Of several
// processes that make it at once, one wins and the others read its key.
// A damaged key file (which can open nothing) is kept aside as
// "<file>.broken-<time>" and a new key made: what it protected is lost
// either way, and what is protected from now on can be opened again.
bool LoadOrCreateKey(const std::string& path, Key& key) {
  for (int round = 0; round < 3; ++round) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      if (round == 0 && IsDamagedKey(fd)) {
        close(fd);
        const std::string aside = path + ".broken-" + std::to_string(time(nullptr));
        if (rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) return FailErrno(errno);
        continue;
      }
      const bool ok = ReadKey(fd, key);
      close(fd);
      return ok;
    }
    if (errno != ENOENT) return FailErrno(errno);

    const std::string folder = path.substr(0, path.rfind('/'));
    if (!MakeFolders(folder, kKeyFolderMode)) return FailErrno(errno);
    if (RAND_priv_bytes(key.bytes, sizeof(key.bytes)) != 1) return Fail(ERROR_GEN_FAILURE);
    std::string_view bytes(reinterpret_cast<const char*>(key.bytes), sizeof(key.bytes));
    if (AtomicFile::CreateNew(path, bytes, kKeyFileMode)) return true;
    if (errno != EEXIST) return FailErrno(errno);
  }
  return Fail(ERROR_INVALID_DATA);
}

// The sealing key for one scope and entropy.
bool DeriveKey(DataProtection::Scope scope, const uint8_t* entropy, size_t entropyLen,
               Key& out) {
  Key base;
  {
    const std::string path = DataProtection::KeyPath(scope);
    // The keys are the process's: a service that impersonates a user
    // reads and makes that user's key as itself.
    ThreadImpersonation::AsProcess self;
    if (!self.ok() || !LoadOrCreateKey(path, base)) return false;
  }

  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) return Fail(ERROR_GEN_FAILURE);

  std::string info = "korva-data-protection/1/";
  info += scope == DataProtection::Scope::kMachine ? "machine" : "user";
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, base.bytes, sizeof(base.bytes));
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size());
  if (entropyLen > 0) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                             const_cast<uint8_t*>(entropy), entropyLen);
  }
  *p = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(ctx.get(), out.bytes, sizeof(out.bytes), params) != 1) {
    return Fail(ERROR_GEN_FAILURE);
  }
  return true;
}

bool ValidInput(const void* data, size_t length, const uint8_t* entropy, size_t entropyLen) {
  return (data != nullptr || length == 0) && (entropy != nullptr || entropyLen == 0) &&
         length <= static_cast<size_t>(INT32_MAX) - DataProtection::kOverhead &&
         entropyLen <= static_cast<size_t>(INT32_MAX);
}

}  // namespace

std::string DataProtection::KeyPath(Scope scope) {
  const std::string folder = RuntimeFolders::StateDir() + "/keys/";
  if (scope == Scope::kMachine) return folder + "machine.key";
  // The thread's file-system user: the impersonated user's while the thread
  // impersonates.
  const uid_t user = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
  return folder + "user-" + std::to_string(user) + ".key";
}

bool DataProtection::Protect(const uint8_t* plain, size_t plainLen, const uint8_t* entropy,
                             size_t entropyLen, Scope scope, std::vector<uint8_t>& blob) {
  if (!ValidInput(plain, plainLen, entropy, entropyLen)) return Fail(ERROR_INVALID_PARAMETER);
  Key key;
  if (!DeriveKey(scope, entropy, entropyLen, key)) return false;

  std::vector<uint8_t> out(kOverhead + plainLen);
  out[0] = kBlobVersion;
  uint8_t* nonce = out.data() + 1;
  uint8_t* cipher = nonce + kNonceLen;
  uint8_t* tag = cipher + plainLen;
  if (RAND_bytes(nonce, kNonceLen) != 1) return Fail(ERROR_GEN_FAILURE);

  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int finished = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, out.data(), 1) != 1 ||
      (plainLen > 0 &&
       EVP_EncryptUpdate(ctx.get(), cipher, &n, plain, static_cast<int>(plainLen)) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + plainLen, &finished) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag) != 1) {
    return Fail(ERROR_GEN_FAILURE);
  }
  blob = std::move(out);
  return true;
}

bool DataProtection::Unprotect(const uint8_t* blob, size_t blobLen, const uint8_t* entropy,
                               size_t entropyLen, Scope scope, std::vector<uint8_t>& plain) {
  plain.clear();
  if (!ValidInput(blob, blobLen, entropy, entropyLen)) return Fail(ERROR_INVALID_PARAMETER);
  if (blobLen < kOverhead || blob[0] != kBlobVersion) return Fail(ERROR_INVALID_DATA);
  Key key;
  if (!DeriveKey(scope, entropy, entropyLen, key)) return false;

  const size_t cipherLen = blobLen - kOverhead;
  const uint8_t* nonce = blob + 1;
  const uint8_t* cipher = nonce + kNonceLen;
  const uint8_t* tag = cipher + cipherLen;
  // Sized once, so no copy of the plaintext is left behind by a reallocation.
  std::vector<uint8_t> out(cipherLen + 1);

  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int finished = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, blob, 1) == 1 &&
      (cipherLen == 0 ||
       EVP_DecryptUpdate(ctx.get(), out.data(), &n, cipher, static_cast<int>(cipherLen)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen,
                          const_cast<uint8_t*>(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out.data() + cipherLen, &finished) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return Fail(ERROR_INVALID_DATA);
  }
  out.resize(cipherLen);
  plain = std::move(out);
  return true;
}
