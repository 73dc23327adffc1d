// Decides whether an executable or library file may be loaded or started:
// true only when the file carries a valid detached signature by the
// publisher and nobody but root or the calling user can change it (see
// platform/DetachedSignature.h for the signature format and the rule).
//
// The publisher key is read from, in this order: the path given to the
// constructor, $KORVA_PUBLISHER_KEY, <program root>/trust/publisher.pem. It
// is read afresh for every check and must pass the same ownership rule.
//
// Callers make a verifier for each check and load or start the file only
// when Verify said yes.
#pragma once

#include <string>

#include "platform/ScopedFd.h"

class PESignVerifier {
 public:
  PESignVerifier() = default;
  explicit PESignVerifier(std::string publisher_key_path);
  virtual ~PESignVerifier() = default;

  // `path` is a NUL-terminated UTF-16 file path; callers holding UTF-8
  // convert it first. Never throws; every refusal is logged.
  virtual bool Verify(const char16_t* path);
  // Verify, handing over the descriptor of the file that was verified.
  bool Verify(const char16_t* path, ScopedFd* verified);

 private:
  // Where the publisher key is read from; empty when it cannot be found.
  std::string PublisherKeyPath() const;

  std::string publisher_key_path_;
};
