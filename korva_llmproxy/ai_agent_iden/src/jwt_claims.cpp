#include "jwt_claims.h"

#include <algorithm>

namespace korva::ai_agent_iden::jwt_claims {
namespace {

IdentityError jwt(std::string text) { return {IdentityError::Kind::kJwt, std::move(text)}; }
IdentityError base64(std::string text) { return {IdentityError::Kind::kBase64, std::move(text)}; }

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::variant<std::string, IdentityError> decode_base64url(std::string_view text, bool padded) {
  if (padded) {
    if (text.size() % 4 != 0) return base64("invalid padded length " + std::to_string(text.size()));
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
    // Canonical: exactly the padding the last group needs.
    if (!text.empty() && text.size() % 4 != 0 && 4 - text.size() % 4 != pad) {
      return base64("invalid padding");
    }
    if (text.size() % 4 == 0 && pad != 0) return base64("invalid padding");
  }
  if (text.size() % 4 == 1) return base64("invalid length " + std::to_string(text.size()));
  std::string bytes;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const int value = symbol_value(text[i]);
    if (value < 0) return base64("invalid symbol at offset " + std::to_string(i));
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  if ((bits & ((1u << held) - 1)) != 0) return base64("invalid last symbol");
  return bytes;
}

IdentityResult<JwtClaims> decode_claims(const std::string& token) {
  const size_t pieces = static_cast<size_t>(std::count(token.begin(), token.end(), '.')) + 1;
  if (pieces != 3) {
    return jwt("Invalid JWT format: expected 3 parts separated by '.', got " +
               std::to_string(pieces));
  }
  const size_t first = token.find('.');
  const size_t second = token.find('.', first + 1);
  const std::string_view payload = std::string_view(token).substr(first + 1, second - first - 1);
  auto bytes = decode_base64url(payload, false);
  if (std::holds_alternative<IdentityError>(bytes)) bytes = decode_base64url(payload, true);
  if (auto* error = std::get_if<IdentityError>(&bytes)) {
    return jwt("Failed to base64-decode JWT payload: " + error->text);
  }
  auto claims = claims_from_json(std::get<std::string>(bytes));
  if (auto* error = std::get_if<std::string>(&claims)) {
    return jwt("Failed to parse JWT claims as JSON: " + *error);
  }
  return std::get<JwtClaims>(claims);
}

}  // namespace korva::ai_agent_iden::jwt_claims
