// The identity layer's two records: the claims read out of an identity
// token, and what is kept per agent type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace korva::ai_agent_iden {

struct JwtClaims {
  int64_t iat = 0;
  int64_t exp = 0;
  std::string agentId;
  std::string userName;
  std::string agentType;
  int32_t agentTypeId = 0;
  std::string deviceId;
  std::string devicePubKey;
};

// What is known of an agent type: a verified identity (a token), an
// unverified one (only its type id), or none.
struct IdentityKind {
  enum class Kind { kVerified = 0, kUnverified = 1, kNone = 2 };
  Kind kind = Kind::kNone;
  uint16_t agent_type_id = 0;  // kUnverified only

  bool operator==(const IdentityKind&) const = default;
};

struct IdentityRecord {
  std::string jwt_token;
  int64_t expires_at = 0;
  std::string agent_id;
  std::string agent_type;
  int32_t agent_type_id = 0;
  std::string device_id;
  std::string user_name;
  std::string device_pub_key;

  bool operator==(const IdentityRecord&) const = default;
};

// The claims of a JSON text (an object, or an array of the eight values in
// member order), or the reader's error ("missing field `agentId`", ...).
std::variant<JwtClaims, std::string> claims_from_json(std::string_view text);
// A record of a JSON text, read by the same rules.
std::variant<IdentityRecord, std::string> record_from_json(std::string_view text);
// The record pretty-printed (two-space indent, members in order, no final
// line end). Empty, with `*error` set, when a text is not valid UTF-8.
std::string record_to_json(const IdentityRecord& record, std::string* error);

}  // namespace korva::ai_agent_iden
