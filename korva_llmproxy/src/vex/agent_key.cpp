#include "vex/agent_key.h"

#include <variant>

#include "ai_agent_iden/src/jwt_claims.h"
#include "ai_agent_iden/src/network_info.h"
#include "proxy/log_utils.h"

namespace korva::vex {

namespace iden = korva::ai_agent_iden;

std::optional<AgentKey> derive_agent_key(const AgentIdentityInfo& context) {
  if (context.jwt_token) {
    if (auto key = agent_key_from_jwt(*context.jwt_token)) return key;
  }
  if (context.device_id && !context.device_id->empty() && !context.agent_type.empty()) {
    return AgentKey{*context.device_id, context.agent_type};
  }
  return std::nullopt;
}

std::optional<AgentKey> agent_key_from_jwt(const std::string& token) {
  auto claims = iden::jwt_claims::decode_claims(token);
  const auto* decoded = std::get_if<iden::JwtClaims>(&claims);
  if (decoded == nullptr || decoded->deviceId.empty() || decoded->agentType.empty()) {
    return std::nullopt;
  }
  return AgentKey{decoded->deviceId, decoded->agentType};
}

std::optional<uint16_t> agent_type_id_from_jwt(const std::string& token) {
  auto claims = iden::jwt_claims::decode_claims(token);
  const auto* decoded = std::get_if<iden::JwtClaims>(&claims);
  if (decoded == nullptr || decoded->agentTypeId < 0 || decoded->agentTypeId > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(decoded->agentTypeId);
}

std::optional<std::string> system_mac_address() {
  auto mac = iden::network_info::mac_for_local_ip();
  if (const auto* error = std::get_if<iden::IdentityError>(&mac)) {
    log_utils::error("[vex] failed to get system MAC address: " + error->display());
    return std::nullopt;
  }
  return std::get<std::string>(mac);
}

}  // namespace korva::vex
