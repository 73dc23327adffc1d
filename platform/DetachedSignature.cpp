#include "platform/DetachedSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>

#include "platform/LastError.h"
#include "platform/ScopedFd.h"

void EvpPkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + ErrnoText(errno);
}

std::string OpenSslError(const std::string& what) {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  return what + ": " + text;
}

bool IsEd25519(EVP_PKEY* key) { return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519; }

// Owned by root or by us, and writable by nobody else.
bool IsSafelyOwned(const struct stat& st) {
  bool trusted_owner = st.st_uid == 0 || st.st_uid == geteuid();
  return trusted_owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens `path` for reading when it and its folder pass the ownership rule.
// On failure returns -1 with the last error set and `status` telling why.
int OpenTrusted(const std::string& path, uint32_t* status) {
  // O_NOFOLLOW: a link could be re-pointed after the check. O_NONBLOCK: a
  // FIFO in its place must not hang the open.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) {
      SetLastError(ERROR_ACCESS_DENIED);
      *status = TRUST_E_SUBJECT_NOT_TRUSTED;
    } else {
      SetLastErrorFromErrno(err);
      *status = err == ENOENT || err == ENOTDIR ? TRUST_E_NOSIGNATURE : TRUST_E_SYSTEM_ERROR;
    }
    return -1;
  }
  struct stat file_st;
  struct stat folder_st;
  if (fstat(fd, &file_st) != 0 || stat(FolderOf(path).c_str(), &folder_st) != 0) {
    SetLastErrorFromErrno(errno);
    *status = TRUST_E_SYSTEM_ERROR;
    close(fd);
    return -1;
  }
  if (!S_ISREG(file_st.st_mode) || !IsSafelyOwned(file_st) || !S_ISDIR(folder_st.st_mode) ||
      !IsSafelyOwned(folder_st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    *status = TRUST_E_SUBJECT_NOT_TRUSTED;
    close(fd);
    return -1;
  }
  return fd;
}

bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

bool ReadFile(const std::string& path, std::string* out, std::string* error) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || !ReadAll(fd.get(), out)) {
    *error = Errno("cannot read", path);
    return false;
  }
  return true;
}

// Replaces `path` by a new file with exactly `mode`. The file is created
// with that mode, so a secret is never readable by others, not even briefly.
bool WriteNewFile(const std::string& path, const char* data, size_t size, mode_t mode,
                  std::string* error) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = Errno("cannot replace", path);
    return false;
  }
  ScopedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  // fchmod sets the mode the umask may have narrowed; never more than `mode`.
  if (fd.get() < 0 || fchmod(fd.get(), mode) != 0) {
    *error = Errno("cannot create", path);
    return false;
  }
  while (size > 0) {
    ssize_t n = write(fd.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Errno("cannot write", path);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteBio(BIO* bio, const std::string& path, mode_t mode, std::string* error) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return WriteNewFile(path, data, static_cast<size_t>(size), mode, error);
}

uint32_t Refuse(uint32_t status) {
  SetLastError(status);
  return status;
}

}  // namespace

std::string DetachedSignature::SignaturePath(const std::string& file) { return file + ".sig"; }

bool DetachedSignature::GenerateKeyPair(const std::string& private_key_path,
                                        const std::string& public_key_path,
                                        std::string* error) {
  PublisherKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) {
    *error = OpenSslError("cannot generate an Ed25519 key");
    return false;
  }
  // The secure-memory BIO wipes the private key text when it is freed.
  BioPtr private_pem(BIO_new(BIO_s_secmem()));
  BioPtr public_pem(BIO_new(BIO_s_mem()));
  if (!private_pem || !public_pem ||
      PEM_write_bio_PrivateKey(private_pem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1 ||
      PEM_write_bio_PUBKEY(public_pem.get(), key.get()) != 1) {
    *error = OpenSslError("cannot encode the key pair");
    return false;
  }
  return WriteBio(private_pem.get(), private_key_path, 0600, error) &&
         WriteBio(public_pem.get(), public_key_path, 0644, error);
}

bool DetachedSignature::SignFile(const std::string& private_key_path, const std::string& file,
                                 std::string* error) {
  BioPtr key_file(BIO_new_file(private_key_path.c_str(), "r"));
  if (!key_file) {
    *error = Errno("cannot read", private_key_path);
    return false;
  }
  PublisherKey key(PEM_read_bio_PrivateKey(key_file.get(), nullptr, nullptr, nullptr));
  if (!IsEd25519(key.get())) {
    *error = "no Ed25519 private key in " + private_key_path;
    return false;
  }
  std::string content;
  if (!ReadFile(file, &content, error)) return false;

  unsigned char signature[kSignatureSize];
  size_t signature_size = sizeof(signature);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &signature_size,
                     reinterpret_cast<const unsigned char*>(content.data()),
                     content.size()) != 1) {
    *error = OpenSslError("cannot sign " + file);
    return false;
  }
  return WriteNewFile(SignaturePath(file), reinterpret_cast<const char*>(signature),
                      signature_size, 0644, error);
}

PublisherKey DetachedSignature::LoadPublisherKey(const std::string& path) {
  uint32_t status = 0;
  ScopedFd fd(OpenTrusted(path, &status));
  if (fd.get() < 0) return nullptr;
  std::string pem;
  if (!ReadAll(fd.get(), &pem)) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PublisherKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  if (!IsEd25519(key.get())) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return key;
}

uint32_t DetachedSignature::VerifyFile(EVP_PKEY* key, const std::string& file,
                                       ScopedFd* verified) {
  if (!IsEd25519(key)) return Refuse(TRUST_E_SYSTEM_ERROR);

  uint32_t status = 0;
  ScopedFd fd(OpenTrusted(file, &status));
  if (fd.get() < 0) return status;
  std::string content;
  if (!ReadAll(fd.get(), &content)) {
    SetLastErrorFromErrno(errno);
    return TRUST_E_SYSTEM_ERROR;
  }

  // The signature needs no ownership rule: nobody can forge one without the
  // private key. It must only be a plain file of the exact size.
  std::string sig_path = SignaturePath(file);
  ScopedFd sig_fd(open(sig_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (sig_fd.get() < 0) {
    SetLastErrorFromErrno(errno);
    return TRUST_E_NOSIGNATURE;
  }
  struct stat sig_st;
  std::string signature;
  if (fstat(sig_fd.get(), &sig_st) != 0 || !S_ISREG(sig_st.st_mode) ||
      sig_st.st_size != static_cast<off_t>(kSignatureSize)) {
    return Refuse(TRUST_E_BAD_DIGEST);
  }
  if (!ReadAll(sig_fd.get(), &signature)) {
    SetLastErrorFromErrno(errno);
    return TRUST_E_SYSTEM_ERROR;
  }
  if (signature.size() != kSignatureSize) return Refuse(TRUST_E_BAD_DIGEST);

  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) {
    return Refuse(TRUST_E_SYSTEM_ERROR);
  }
  const int good = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // Leave no stale entries in OpenSSL's per-thread error queue behind.
  ERR_clear_error();
  if (good != 1) return Refuse(TRUST_E_BAD_DIGEST);
  if (verified != nullptr) {
    if (lseek(fd.get(), 0, SEEK_SET) != 0) {
      SetLastErrorFromErrno(errno);
      return TRUST_E_SYSTEM_ERROR;
    }
    *verified = std::move(fd);
  }
  SetLastError(ERROR_SUCCESS);
  return 0;
}
