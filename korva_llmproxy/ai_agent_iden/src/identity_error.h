// The error of the AI-agent identity code: one kind per source, each with
// its text. Backend tells a server that answered and refused apart from
// every other failure.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace korva::ai_agent_iden {

struct IdentityError {
  enum class Kind {
    kIo,
    kGrpc,
    kJson,
    kBase64,
    kRsaKeyGeneration,
    kRsaKeyLoading,
    kPkcs8,
    kJwt,
    kBackend,
    kNetworkInfo,
    kMacAddress,
    kLocalIp,
    kConfiguration,
    kKeypairNotInitialized,
    kChannel,
  };

  Kind kind;
  std::string text;
  int32_t code = 0;  // kBackend only

  // "IO error: {}", "Backend returned error: code={}, msg={}", ...
  std::string display() const;
};

template <typename T>
using IdentityResult = std::variant<T, IdentityError>;

}  // namespace korva::ai_agent_iden
