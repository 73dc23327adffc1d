// The TLS material of the IPC's mutual TLS on 127.0.0.1.
//
// The master makes all of it at every start of its IPC server, in the IPC
// configuration folder:
//
//   server.crt  the server's self-signed certificate (0644); its private key
//               is handed to the server and never written anywhere
//   client.crt  the one self-signed certificate of every client (0640)
//   client.key  the client's 4096-byte key buffer (its PKCS#8 PEM, then
//               zeros) under AES-256-GCM, followed by the 16-byte tag (0640)
//   client.iv   the 16-byte GCM IV (0640)
//   root.salt   the 16-byte PBKDF2 salt of the root key (0640)
//
// The AES key is the root key derived from the three-part key material
// (CryptoUtils::GenKeyMaterial) and the salt. Each client recovers the
// client key from these files at every connection attempt. The files a
// client reads carry the program's group (platform/ProgramGroup.h), since
// the ui process runs as the session user.
//
// When the key material or the root key cannot be made, nothing is
// encrypted and client.key is not written: a client then fails its TLS
// handshake instead of trusting a key under a predictable AES key.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/KeyMaterialPaths.h"
#include "security/CryptoParams.h"
#include "security/CryptoUtils.h"

namespace korva {

// One working buffer: zeroed and one byte longer than `len`.
struct CrtBuffer {
  unsigned char* buf = nullptr;
  int32_t len = 0;
};

// The buffers of one generation.
struct ClientParam {
  CrtBuffer ivBuf;
  CrtBuffer clientKey;
  CrtBuffer salt;
  CrtBuffer rootKey;
  CrtBuffer keyMaterial;
};

class IpcCrt {
 public:
  static constexpr int32_t kIvLen = 16;
  static constexpr int32_t kSaltLen = 16;
  // The client key buffer, encrypted whole; also the RSA key size in bits.
  static constexpr int32_t kClientKeyLen = 4096;
  static constexpr int32_t kRsaBits = 4096;
  // AES-256 takes the first 32 bytes.
  static constexpr int32_t kRootKeyLen = 48;
  static constexpr int32_t kKeyMaterialLen = CryptoUtils::kKeyMaterialLen;
  static constexpr int32_t kClientKeyFileLen = kClientKeyLen + kAesGcmTagLen;
  // The output buffer of the client key's encryption and decryption.
  static constexpr int32_t kResultLen = kClientKeyLen + 64 + kAesGcmTagLen;
  static constexpr int32_t kValidDays = 365;
  static constexpr int kAttempts = 11;
  static constexpr int64_t kRetryWaitMs = 150;

  // `folder`: the IPC configuration folder, without a trailing separator.
  explicit IpcCrt(const std::string& folder);

  // Makes client.crt and the client key, and stores client.key, client.iv
  // and root.salt. Failures are logged only.
  void GenerateClientCrt(const KeyMaterialPaths& paths);
  // Makes server.crt and returns the server's private key as PKCS#8 PEM;
  // empty on failure.
  std::string GenerateServerCrt();
  // Recovers the client key into a new zeroed buffer of kResultLen bytes set
  // in `result`: the PEM as a zero-terminated text at its start. When the
  // files are missing, of other sizes, or do not authenticate, `result->out`
  // stays null. Release the buffer with ReleaseResult.
  void GetClientPri(const KeyMaterialPaths& paths, EncryptResult* result);
  // Stores root.salt, client.iv and client.key (the `result` ciphertext), in
  // this order, in up to kAttempts rounds. True once all three are written.
  bool WriteClientEncryptFile(const ClientParam& param, const EncryptResult& result);

  // Allocates the five buffers; false, with nothing left allocated, when one
  // cannot be had.
  static bool InitClientParam(ClientParam& param);
  // The client key buffer under the root key and the IV.
  static EncryptParam MakeEncryptParam(const ClientParam& param);
  // Wipes and frees the buffers.
  static void ReleaseClientParam(ClientParam& param);
  // Wipes and frees a buffer of GetClientPri and clears the result.
  static void ReleaseResult(EncryptResult* result);

 private:
  std::string mServerCrtFile;
  std::string mClientCrtFile;
  std::string mClientKeyFile;
  std::string mSaltFile;
  std::string mIvFile;
  int32_t mValidDays = kValidDays;
};

}  // namespace korva
