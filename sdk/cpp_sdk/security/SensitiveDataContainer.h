// Holds one piece of sensitive data encrypted in memory (AES-256-GCM) and
// hands out the plaintext on demand.
//
// Every SetPlainData draws a fresh 12-byte nonce, so the key may protect any
// number of stores. The held cipher text, which GetCipherText and
// SetCipherText carry, is the nonce, the cipher text and the 16-byte tag:
// text that was changed fails GetPlainData. At most kMaxPlainLength bytes
// are held, under a key of exactly 32 bytes.
//
// No lock: one owner uses a container at a time. Every failure is one error
// line and a false or null result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korva::sdk {

class SensitiveDataContainer {
 public:
  static constexpr size_t kKeyLength = 32;
  static constexpr size_t kNonceLength = 12;
  static constexpr size_t kMaxPlainLength = 4160;

  // The key is copied and never changed.
  explicit SensitiveDataContainer(std::string key);
  virtual ~SensitiveDataContainer();
  SensitiveDataContainer(const SensitiveDataContainer&) = delete;
  SensitiveDataContainer& operator=(const SensitiveDataContainer&) = delete;

  // Drops what is held and keeps `data` encrypted; with `wipeSource` the
  // caller's bytes are then overwritten with zeros. A failure leaves the
  // container empty (an empty or wrong-sized key changes nothing).
  bool SetPlainData(uint8_t* data, size_t length, bool wipeSource);
  // The plaintext, decrypted on the first call and cached; null, `length`
  // untouched, when nothing is held or the text does not decrypt. The
  // container owns the bytes until the next SetPlainData, Clear or its end.
  const uint8_t* GetPlainData(size_t& length);
  std::vector<uint8_t> GetCipherText() const;
  // Replaces the held text by one that GetCipherText gave under the same
  // key; a cached plaintext stays as it was.
  void SetCipherText(const uint8_t* data, size_t length);
  void Clear();
  // Wipes and forgets the cached plaintext.
  void ClearPlainData();

 private:
  bool HasUsableKey() const;

  std::string key_;
  std::vector<uint8_t> cipher_;
  std::vector<uint8_t> plain_;
  bool hasPlain_ = false;
};

}  // namespace korva::sdk
