// The buffer records exchanged with the AES operations of CryptoUtils. Every
// buffer belongs to the caller; the operations never allocate or free them.
#pragma once

#include <cstdint>

// Size of the AES-256-GCM authentication tag that follows every ciphertext.
constexpr int32_t kAesGcmTagLen = 16;

struct EncryptParam {
  const unsigned char* plain = nullptr;
  int32_t plainLen = 0;
  // AES-256 takes the first 32 bytes; a longer key buffer is fine.
  const unsigned char* key = nullptr;
  int32_t keyLen = 0;
  const unsigned char* iv = nullptr;
  int32_t ivLen = 0;
};

struct DecryptParam {
  // The ciphertext in its stored form (for instance Base64 text); the
  // decryption does not read it.
  unsigned char* cipher = nullptr;
  int32_t cipherLen = 0;
  // The raw ciphertext that is decrypted, followed by its 16-byte tag.
  unsigned char* base64Decode = nullptr;
  int32_t base64DecodeLen = 0;
  // 32 bytes are used.
  unsigned char* key = nullptr;
  unsigned char* iv = nullptr;
  int32_t ivLen = 0;
};

struct EncryptResult {
  // Large enough for the whole output: the plaintext length plus the tag
  // when encrypting, the input length less the tag when decrypting.
  unsigned char* out = nullptr;
  // Written on success only.
  int32_t outLen = 0;
};
