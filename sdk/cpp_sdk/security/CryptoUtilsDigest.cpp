// Digests of buffers, and the CRC-32 of a file.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "log/LogUtils.h"
#include "security/CryptoUtils.h"

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The raw digest of a buffer in one update; empty on any failure.
std::string BufferDigest(const EVP_MD* md, const unsigned char* bytes, size_t length) {
  if (bytes == nullptr && length > 0) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes, length, digest, &size, md, nullptr) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::string CryptoUtils::GetBufferSha256Hex(const unsigned char* bytes, size_t length) {
  std::string digest = BufferDigest(EVP_sha256(), bytes, length);
  return BytesToHex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

std::string CryptoUtils::GetBufferSha256(const unsigned char* bytes, size_t length) {
  return BufferDigest(EVP_sha256(), bytes, length);
}

std::string CryptoUtils::GetBufferMd5(const unsigned char* bytes, size_t length) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) {
    KLOG_ERROR("[GetBufferMd5] EVP_MD_CTX_new failed");
    return std::string();
  }
  const EVP_MD* md5 = EVP_md5();
  if (md5 == nullptr) {
    KLOG_ERROR("[GetBufferMd5] EVP_md5 failed");
    return std::string();
  }
  if (EVP_DigestInit_ex(ctx.get(), md5, nullptr) != 1) {
    KLOG_ERROR("[GetBufferMd5] EVP_DigestInit_ex failed");
    return std::string();
  }
  if ((bytes == nullptr && length > 0) || EVP_DigestUpdate(ctx.get(), bytes, length) != 1) {
    KLOG_ERROR("[GetBufferMd5] EVP_DigestUpdate failed");
    return std::string();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
    KLOG_ERROR("[GetBufferMd5] EVP_DigestFinal_ex failed");
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string CryptoUtils::GetConcatSha256Hex(const std::string& a, const std::string& b) {
  const std::string joined = a + b;
  return GetBufferSha256Hex(reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
}

uint32_t CryptoUtils::GetFileCrc32(const std::string& path) {
  constexpr uint32_t kFailed = 0xFFFFFFFF;
  // Read-only and without O_CREAT: asking about a file never creates it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kFailed;
  std::vector<unsigned char> block(16384);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    ssize_t got = read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A checksum of part of the file would look valid; it is a failure.
      close(fd);
      return kFailed;
    }
    if (got == 0) break;
    crc = crc32(crc, block.data(), static_cast<uInt>(got));
  }
  close(fd);
  return static_cast<uint32_t>(crc);
}
