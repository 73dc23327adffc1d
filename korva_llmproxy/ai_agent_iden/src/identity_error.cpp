#include "identity_error.h"

namespace korva::ai_agent_iden {

std::string IdentityError::display() const {
  switch (kind) {
    case Kind::kIo: return "IO error: " + text;
    case Kind::kGrpc: return "gRPC error: " + text;
    case Kind::kJson: return "JSON serialization/deserialization error: " + text;
    case Kind::kBase64: return "Base64 decode error: " + text;
    case Kind::kRsaKeyGeneration: return "RSA key generation error: " + text;
    case Kind::kRsaKeyLoading: return "RSA key loading error: " + text;
    case Kind::kPkcs8: return "PKCS8 error: " + text;
    case Kind::kJwt: return "JWT parsing error: " + text;
    case Kind::kBackend:
      return "Backend returned error: code=" + std::to_string(code) + ", msg=" + text;
    case Kind::kNetworkInfo: return "Network info retrieval failed: " + text;
    case Kind::kMacAddress: return "MAC address retrieval failed: " + text;
    case Kind::kLocalIp: return "Local IP retrieval failed: " + text;
    case Kind::kConfiguration: return "Configuration error: " + text;
    case Kind::kKeypairNotInitialized: return "Device keypair not initialized";
    case Kind::kChannel: return "Channel creation error: " + text;
  }
  return text;
}

}  // namespace korva::ai_agent_iden
