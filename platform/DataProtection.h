// The stand-in for the Windows data-protection API (DPAPI): short secrets
// sealed with AES-256-GCM under a key that never leaves the machine.
//
//   machine scope  the machine key <state>/keys/machine.key
//   user scope     the calling user's key <state>/keys/user-<uid>.key
//
// The calling user is the thread's file-system user, so a service thread
// that impersonates a user (ThreadImpersonation) protects for that user; the
// key files are read and made as the process itself, whoever it
// impersonates.
//
// Each key is 32 random bytes in a file of mode 0600, made on first use and
// never replaced while it is one. A key file that is not exactly 32 bytes
// (cut short by a full disk, emptied) opens nothing sealed before: it is
// renamed "<file>.broken-<time>" (kept, for a restore) and a new key made,
// so that what is sealed from then on opens again.
// The sealing key is derived from the scope's key with HKDF-SHA256, with the
// caller's optional entropy as salt and the scope in the info, so a blob
// opens only with the same scope and the same entropy.
//
// Blob: version (1 byte, 1), nonce (12 bytes), ciphertext (as long as the
// plaintext), tag (16 bytes); the version byte is authenticated too.
//
// Failures answer false and set the thread's last error: the code of the
// failing file operation, or ERROR_INVALID_DATA for a malformed key file or
// a blob that is malformed, altered, or sealed under another key, scope or
// entropy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DataProtection {
 public:
  enum class Scope { kMachine, kUser };

  static constexpr uint8_t kBlobVersion = 1;
  static constexpr size_t kKeyLen = 32;
  static constexpr size_t kNonceLen = 12;
  static constexpr size_t kTagLen = 16;
  static constexpr size_t kOverhead = 1 + kNonceLen + kTagLen;

  // Seals `plainLen` bytes into `blob`. `entropy` may be null when
  // `entropyLen` is 0.
  static bool Protect(const uint8_t* plain, size_t plainLen, const uint8_t* entropy,
                      size_t entropyLen, Scope scope, std::vector<uint8_t>& blob);
  // Opens a blob into `plain`; on failure `plain` is left empty. The caller
  // wipes the plaintext when done.
  static bool Unprotect(const uint8_t* blob, size_t blobLen, const uint8_t* entropy,
                        size_t entropyLen, Scope scope, std::vector<uint8_t>& plain);

  static std::string KeyPath(Scope scope);
};
