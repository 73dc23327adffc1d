// Unsigned identity tokens for tests: "header.<base64url payload>.signature".
#pragma once

#include <openssl/evp.h>

#include <string>

// Base64url of `bytes`, with or without its padding.
inline std::string Base64Url(const std::string& bytes, bool padded) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  if (!padded) text.erase(text.find_last_not_of('=') + 1);
  return text;
}

inline std::string JwtText(const std::string& payload, bool padded = false) {
  return "header." + Base64Url(payload, padded) + ".signature";
}

// A payload with all eight claims.
inline std::string JwtPayload(const std::string& agent_type_id, const std::string& device_id = "d-1",
                              const std::string& agent_type = "coder") {
  return R"({"iat":1700000000,"exp":1700003600,"agentId":"a-1","userName":"ann","agentType":")" +
         agent_type + R"(","agentTypeId":)" + agent_type_id + R"(,"deviceId":")" + device_id +
         R"(","devicePubKey":"KEY"})";
}
