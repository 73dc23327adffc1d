// The SDK's cryptography on OpenSSL 3: AES-256-GCM over caller buffers,
// Base64 and hex, MD5/SHA digests of buffers and files, the CRC-32 of a
// file, and random values.
//
// One process-wide instance, made on first use and never destroyed. No
// operation keeps state in it (each makes and frees its own contexts), so
// all may run on several threads at once. Failures come back as -1, false,
// an empty text or 0xFFFFFFFF with one log line; nothing throws.
//
// Buffers that an operation hands out are malloc'ed and released with
// free() by the caller; FreeDecryptParam frees the same kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "security/CryptoParams.h"

class CryptoUtils {
 public:
  static CryptoUtils* GetInstance();

  // ---- Virtual operations, in table order -------------------------------

  // MD5 and SHA-256 of the whole file in one pass, as lower-case hex.
  virtual bool GetFileMd5Sha256(const std::string& path,
                                std::pair<std::string, std::string>& md5Sha256);
  // Lower-case hex digests of the whole file; empty on failure. The file is
  // never created.
  virtual std::string GetFileSha256(const std::string& path);
  virtual std::string GetFileSha512(const std::string& path);
  virtual std::string GetFileSha1(const std::string& path);
  virtual std::string GetFileMD5(const std::string& path);
  // SHA-256 of a buffer as lower-case hex, or as the 32 raw bytes.
  virtual std::string GetBufferSha256Hex(const unsigned char* bytes, size_t length);
  virtual std::string GetBufferSha256(const unsigned char* bytes, size_t length);
  // The 16 raw bytes of the MD5 of a buffer.
  virtual std::string GetBufferMd5(const unsigned char* bytes, size_t length);
  // Standard CRC-32 (IEEE 802.3) of the file's content; 0xFFFFFFFF when it
  // cannot be opened or read. A missing file is not created.
  virtual uint32_t GetFileCrc32(const std::string& path);
  virtual uint32_t GetRandomNum();
  // AES-256-GCM. Encryption writes the ciphertext followed by its 16-byte
  // tag (outLen = plainLen + 16); decryption takes that form, checks the tag
  // and fails with -1, leaving the output zeroed, when it does not match.
  virtual int AesEncrypt(const EncryptParam* param, EncryptResult* result);
  virtual int AesDecrypt(DecryptParam* param, EncryptResult* result);
  // The same as AesDecrypt: the trailing tag is left out of the plaintext,
  // and it is checked.
  virtual int AesDecryptDropTag(DecryptParam* param, EncryptResult* result);
  // Fills the buffer with bytes of the private random generator.
  virtual void GetIv(unsigned char* buffer, int length);

  // ---- Root directory -----------------------------------------------------

  // Sets the root directory once; later calls and empty texts change
  // nothing.
  void SetRootDir(const std::string& rootDir);
  std::string GetRootDir();

  // ---- AES helpers --------------------------------------------------------

  // A zeroed buffer of `size` bytes into `out`.
  static bool InitEncryptResult(unsigned char** out, int size);
  // Wipes and frees `cipher`, `base64Decode` and `key`, clearing them.
  static void FreeDecryptParam(DecryptParam* param);
  static bool CheckBeforeEncrypt(const EncryptParam* param, const EncryptResult* result);
  static bool CheckBeforeDecrypt(const DecryptParam* param, const EncryptResult* result);

  // ---- Encodings ----------------------------------------------------------

  // Standard padded Base64 on one line; empty on failure.
  static std::string Base64Encode(const unsigned char* bytes, int length);
  // The same into a new buffer of exactly the encoded length, without a
  // terminating zero. 0 or -1.
  static int Base64Encode(const unsigned char* bytes, int length, char** out, int* outLen);
  // Decodes one line of Base64 into a new buffer of length*3/4 bytes.
  static bool Base64Decode(const char* text, int length, unsigned char** out, int* outLen);
  // The text form: 0 or -1.
  static int Base64Decode(const std::string& text, unsigned char** out, int* outLen);
  static bool CheckInput(const void* bytes, int length, const void* out);
  // Two lower-case hex digits a byte, no separators.
  static std::string BytesToHex(const unsigned char* bytes, size_t length);
  // The text in pieces of `width` characters, each followed by "\n".
  static std::string WrapLines(const std::string& text, int width);

  // ---- Digests ------------------------------------------------------------

  // type 1 SHA-1, 2 SHA-256, 3 SHA-512; lower-case hex of the whole file.
  std::string GetFileDigest(const std::string& path, int type);
  // SHA-256 hex of a + b.
  std::string GetConcatSha256Hex(const std::string& a, const std::string& b);

  // ---- Random values ------------------------------------------------------

  static void GenerateKey(unsigned char* buffer, int length);

 private:
  CryptoUtils() = default;
  ~CryptoUtils() = delete;
  static CryptoUtils* CreateInstance();

  std::mutex mRootDirMutex;
  std::string mRootDir;
};
