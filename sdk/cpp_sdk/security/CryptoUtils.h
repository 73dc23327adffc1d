// The SDK's cryptography on OpenSSL 3: AES-256-GCM over caller buffers,
// Base64 and hex, MD5/SHA digests of buffers and files, the CRC-32 of a
// file, random values; the key material and the root key derived from it,
// data protection, and RSA keys with self-signed certificates.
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

#include <openssl/types.h>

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
  // The file's whole content as text, CR LF read as LF; empty when it cannot
  // be opened.
  virtual std::string GetRootCaFromLocalFile(const std::string& path);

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

  // ---- Key material and root key -----------------------------------------
  //
  // The key material is the exclusive-or of three components of
  // kKeyMaterialLen random bytes, each in its own file, so that no single
  // file holds it. The component files are 0640 with the program's group
  // (platform/ProgramGroup.h): the ui process must derive the IPC client's
  // key from them.

  static constexpr int kKeyMaterialLen = 128;
  static constexpr int kRootKeyIterations = 100000;

  // The key material into `keyMaterial` (at least kKeyMaterialLen bytes):
  // read back when the first component file exists, else made and saved.
  // False when it can be neither read nor saved; key material that could
  // not be saved is never handed out, and a failed save leaves no component
  // file behind.
  bool GenKeyMaterial(const std::string& first, const std::string& second,
                      const std::string& third, unsigned char* keyMaterial, int size);
  // Combines the three component files, each of exactly kKeyMaterialLen
  // bytes; any other size is refused.
  bool GetKeyMaterialFromFile(const std::string& first, const std::string& second,
                              const std::string& third, unsigned char* keyMaterial, int size);
  // Draws a fresh salt and derives the root key from it with
  // PBKDF2-HMAC-SHA256 (kRootKeyIterations). False, logged, on failure; the
  // root key is then not written.
  bool GenerateRootKey(unsigned char* salt, int saltLen, unsigned char* rootKey, int rootKeyLen,
                       const unsigned char* keyMaterial, int keyMaterialLen);
  // The same derivation from a stored salt.
  bool GetRootKeyBySalt(const unsigned char* salt, int saltLen, unsigned char* rootKey,
                        int rootKeyLen, const unsigned char* keyMaterial, int keyMaterialLen);
  // A password: the Base64 text of max(byteCount, 16) random bytes, in a new
  // buffer without terminating zero. 0 or -1.
  static int GeneratePwd(char** out, int* outLen, int byteCount);

  // ---- Data protection ----------------------------------------------------
  //
  // Short secrets sealed by DataProtection (the machine's or the calling
  // user's key) and bound to this installation by the entropy file
  // <root dir>/etc/korva_sdk_key_manager/entropy, carried as Base64 text.

  // The installation's entropy in a new buffer (no terminator): the entropy
  // file's content, made (0600) when the file is missing or empty. A file
  // that exists but cannot be read is an error and is left alone, since a
  // new entropy would lose everything protected under the old one.
  bool GetCryptEntropy(char** out, int* outLen);
  // Protects bytes for the local machine or for the calling user; the empty
  // text on failure.
  std::string Encrypt(const unsigned char* bytes, int length, bool machineScope);
  std::string Encrypt(const std::string& text, bool machineScope);
  // Unprotects into a new buffer with a terminating zero that `outLen` does
  // not count; the caller wipes and frees it. 0 or -1.
  int Decrypt(const std::string& text, unsigned char** out, int* outLen, bool machineScope);
  int Decrypt(const std::string& text, std::string& out, bool machineScope);

  // ---- RSA keys and self-signed certificates ------------------------------

  // A new RSA key of `bits` bits (default public exponent); null on
  // failure. The caller frees it with EVP_PKEY_free.
  static EVP_PKEY* GenerateRsaKeyPair(int bits);
  // Makes an RSA key of n bits and a self-signed certificate for
  // "localhost" and 127.0.0.1 valid for `validDays` days, written as PEM to
  // `certPath` (created 0600 when missing; an existing file is replaced in
  // one step and keeps its mode, so a reader finds the old certificate or
  // the new one, never a part). The key's
  // unencrypted PKCS#8 PEM goes to `keyBuffer`, which holds n bytes; a PEM
  // that does not fit is refused. On failure the key buffer is wiped.
  bool GenerateX509(const std::string& certPath, unsigned char* keyBuffer, int n, int validDays);
  // Fills an empty certificate: v3, serial 1, now to now + validDays, the
  // names, the key, signed with SHA-256.
  bool GenerateX509Ops(EVP_PKEY* key, X509* cert, int validDays);
  // Subject and issuer: C "CN", O the organisation name, CN "localhost".
  bool X509GetName(X509* cert);
  // The names and the subjectAltName DNS "localhost", IP 127.0.0.1.
  void AddX509NameEntryByTxt(X509* cert);
  // The organisation name of the certificates ("Korva" until set).
  void SetOrganizationName(const std::string& name);
  std::string GetOrganizationName();

 private:
  CryptoUtils() = default;
  ~CryptoUtils() = delete;

  std::mutex mSettingsMutex;
  std::string mRootDir;
  std::string mOrganizationName = "Korva";
};
