// The device's RSA key pair of the identity layer: the private key kept as
// unencrypted PKCS#8 PEM in "device_keypair.pem" of the storage folder
// (0600, replaced whole), the public forms derived from it at each load.
#pragma once

#include <string>

#include "identity_error.h"

namespace korva::ai_agent_iden::device_keypair {

class DeviceKeyPair {
 public:
  DeviceKeyPair(std::string private_pem, std::string public_pem, std::string public_base64)
      : private_pem_(std::move(private_pem)),
        public_pem_(std::move(public_pem)),
        public_base64_(std::move(public_base64)) {}

  const std::string& private_key_pem() const { return private_pem_; }
  const std::string& public_key_pem() const { return public_pem_; }
  // The DER SubjectPublicKeyInfo in standard padded base64.
  const std::string& public_key_base64() const { return public_base64_; }

 private:
  std::string private_pem_;
  std::string public_pem_;
  std::string public_base64_;
};

// Loads "device_keypair.pem" of `storage_dir` when anything is there, else
// generates and stores a new pair.
IdentityResult<DeviceKeyPair> load_or_generate(const std::string& storage_dir);
// Reads the key file: only an unencrypted PKCS#8 "PRIVATE KEY" block of an
// RSA key is taken. The file is never changed.
IdentityResult<DeviceKeyPair> load(const std::string& path);
// A new 2048-bit key (exponent 65537), written to `path` only when every
// encoding succeeded.
IdentityResult<DeviceKeyPair> generate(const std::string& path);

}  // namespace korva::ai_agent_iden::device_keypair
