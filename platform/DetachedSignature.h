// Detached Ed25519 signatures: the stand-in for the Windows trust provider.
//
// A signed file F has a companion "F.sig" that holds exactly the 64 raw bytes
// of the Ed25519 signature (RFC 8032, pure Ed25519, no context) over the whole
// content of F: no header, no encoding, no line end. Since the signature
// covers only the content, F and F.sig may be copied anywhere together.
// The publisher key is a PEM "PUBLIC KEY" (SubjectPublicKeyInfo), the signing
// key an unencrypted PEM "PRIVATE KEY" (PKCS#8).
//
// Trust also rests on who can change the files: a checked file and the
// publisher key must each be a regular file (not a symbolic link) in a
// directory, both owned by root or by the calling user and neither writable
// by group or world, so that nobody else can swap them between the check and
// their use. The rule holds for root as well.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ScopedFd.h"

// Statuses of a failed check, with the values of the Windows trust provider.
constexpr uint32_t TRUST_E_SYSTEM_ERROR = 0x80096001;         // reading or OpenSSL failed
constexpr uint32_t TRUST_E_BAD_DIGEST = 0x80096010;           // signature malformed or wrong
constexpr uint32_t TRUST_E_SUBJECT_NOT_TRUSTED = 0x800B0004;  // ownership or mode refused
constexpr uint32_t TRUST_E_NOSIGNATURE = 0x800B0100;          // no file or no signature

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const;
};
using PublisherKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

class DetachedSignature {
 public:
  static constexpr size_t kSignatureSize = 64;

  // `file` followed by ".sig".
  static std::string SignaturePath(const std::string& file);

  // Writes a new key pair over any existing files: the private key is
  // created 0600, the public key 0644. On failure `error` says why.
  static bool GenerateKeyPair(const std::string& private_key_path,
                              const std::string& public_key_path, std::string* error);
  // Signs the whole content of `file` and writes SignaturePath(file), 0644.
  static bool SignFile(const std::string& private_key_path, const std::string& file,
                       std::string* error);

  // Loads an Ed25519 public key from a file that passes the ownership rule.
  // Null on failure, with the last error set: from errno when the file
  // cannot be read, ERROR_ACCESS_DENIED when the rule refuses it,
  // ERROR_INVALID_DATA when it holds no Ed25519 public key.
  static PublisherKey LoadPublisherKey(const std::string& path);

  // 0 when `file` passes the ownership rule and its signature file holds a
  // valid signature of its content by `key`; otherwise a TRUST_E_ status.
  // The last error is ERROR_SUCCESS, the code of the failed system call, or
  // the status itself.
  // With `verified`, it receives the descriptor of the file that was
  // verified (read-only, at its start), so that the caller uses that very
  // file and not whatever the path names later.
  static uint32_t VerifyFile(EVP_PKEY* key, const std::string& file, ScopedFd* verified = nullptr);
};
