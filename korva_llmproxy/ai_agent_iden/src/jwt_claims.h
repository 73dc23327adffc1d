// Reading the claims of an identity token. Only the payload is read: no
// signature, algorithm, issuer or time is checked.
#pragma once

#include <string>

#include "identity_error.h"
#include "models.h"

namespace korva::ai_agent_iden::jwt_claims {

IdentityResult<JwtClaims> decode_claims(const std::string& token);

// Strict base64url (RFC 4648 section 5): without padding, or with exactly
// canonical padding; unused low bits must be zero. The bytes, or the error.
std::variant<std::string, IdentityError> decode_base64url(std::string_view text, bool padded);

}  // namespace korva::ai_agent_iden::jwt_claims
