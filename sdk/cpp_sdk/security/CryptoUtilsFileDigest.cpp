// Digests of whole files, streamed through FileReader in fixed blocks:
// 16 KiB for the SHA family, 256 KiB for MD5 and the MD5 + SHA-256 pair.
#include <openssl/evp.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <vector>

#include "base/StringOperation.h"
#include "file/FileReader.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "security/CryptoUtils.h"

namespace {

constexpr uint32_t kDigestBlock = 16384;
constexpr uint32_t kLargeBlock = 262144;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Opens `path` (UTF-8) for a digest: the whole file, never created.
std::unique_ptr<FileReader> OpenWhole(const std::string& path, unsigned long& error) {
  errno = 0;
  auto reader = std::make_unique<FileReader>(StringOperation::Utf8ToWString(path),
                                             FileReader::kNoReadCap);
  error = reader->handle == FileReader::kInvalidHandle ? WinErrorFromErrno(errno) : 0;
  return reader;
}

// Feeds the file to every digest in blocks of `block.size()` bytes until the
// reader yields nothing. False when an update fails or the file could not be
// read to its end, for a digest of part of a file would look valid.
bool IsSizeVaild(FileReader& reader, std::vector<unsigned char>& block,
                 std::initializer_list<EVP_MD_CTX*> digests) {
  while (uint32_t got = reader.Read(block.data(), static_cast<uint32_t>(block.size()))) {
    for (EVP_MD_CTX* digest : digests) {
      int ret = EVP_DigestUpdate(digest, block.data(), got);
      if (ret != 1) {
        KLOG_ERROR("[CryptoUtils] GetFileDigest call EVP_DigestUpdate failed, Ret:%d", ret);
        return false;
      }
    }
  }
  if (reader.position != reader.size) {
    KLOG_ERROR("[CryptoUtils] file digest read stopped at %llu of %llu bytes",
               static_cast<unsigned long long>(reader.position),
               static_cast<unsigned long long>(reader.size));
    return false;
  }
  return true;
}

// The lower-case hex of a finished digest; empty when the final step fails.
std::string FinalHex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) return std::string();
  return CryptoUtils::BytesToHex(digest, size);
}

}  // namespace

std::string CryptoUtils::GetFileDigest(const std::string& path, int type) {
  unsigned long error = 0;
  std::unique_ptr<FileReader> reader = OpenWhole(path, error);
  if (reader->handle == FileReader::kInvalidHandle) {
    KLOG_DEBUG("GetFileDigest failed: %s errno: %lu", path.c_str(), error);
    return std::string();
  }
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) {
    KLOG_DEBUG("GetFileDigest create evp ctx fail");
    return std::string();
  }
  const EVP_MD* md = type == 1 ? EVP_sha1() : type == 2 ? EVP_sha256() : type == 3 ? EVP_sha512()
                                                                                  : nullptr;
  if (md == nullptr) {
    KLOG_ERROR("GetFileDigest type failed");
    return std::string();
  }
  int ret = EVP_DigestInit_ex(ctx.get(), md, nullptr);
  if (ret != 1) {
    KLOG_ERROR("GetFileDigest call EVP_DigestInit_ex failed, Ret: %d", ret);
    return std::string();
  }
  std::vector<unsigned char> block(kDigestBlock);
  if (!IsSizeVaild(*reader, block, {ctx.get()})) return std::string();
  std::string hex = FinalHex(ctx.get());
  if (hex.empty()) KLOG_ERROR("EVP_DigestFinal_ex failed");
  return hex;
}

std::string CryptoUtils::GetFileSha1(const std::string& path) { return GetFileDigest(path, 1); }

std::string CryptoUtils::GetFileSha256(const std::string& path) { return GetFileDigest(path, 2); }

std::string CryptoUtils::GetFileSha512(const std::string& path) { return GetFileDigest(path, 3); }

std::string CryptoUtils::GetFileMD5(const std::string& path) {
  unsigned long error = 0;
  std::unique_ptr<FileReader> reader = OpenWhole(path, error);
  if (reader->handle == FileReader::kInvalidHandle) {
    KLOG_DEBUG("GetFileMD5 fail file is %s errno is %lu", path.c_str(), error);
    return std::string();
  }
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::string();
  std::vector<unsigned char> block(kLargeBlock);
  if (!IsSizeVaild(*reader, block, {ctx.get()})) return std::string();
  return FinalHex(ctx.get());
}

bool CryptoUtils::GetFileMd5Sha256(const std::string& path,
                                   std::pair<std::string, std::string>& md5Sha256) {
  unsigned long error = 0;
  std::unique_ptr<FileReader> reader = OpenWhole(path, error);
  if (reader->handle == FileReader::kInvalidHandle) {
    KLOG_DEBUG("GetFileMd5Sha256 fail file is %s errno is %lu", path.c_str(), error);
    return false;
  }
  std::vector<unsigned char> block(kLargeBlock);
  MdCtx md5(EVP_MD_CTX_new());
  MdCtx sha256(EVP_MD_CTX_new());
  if (!md5 || !sha256) {
    KLOG_ERROR("GetFileMd5Sha256 alloc faile buffer:%p, md5:%p, sha256:%p",
               static_cast<void*>(block.data()), static_cast<void*>(md5.get()),
               static_cast<void*>(sha256.get()));
    return false;
  }
  if (EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) != 1 ||
      !IsSizeVaild(*reader, block, {md5.get(), sha256.get()})) {
    return false;
  }
  std::string md5Hex = FinalHex(md5.get());
  std::string sha256Hex = FinalHex(sha256.get());
  if (md5Hex.empty() || sha256Hex.empty()) return false;
  md5Sha256 = {std::move(md5Hex), std::move(sha256Hex)};
  return true;
}
