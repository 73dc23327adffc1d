// The device information an audit is reported under, and how it is found
// from an agent's identity context or identity token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korva::vex {

struct AgentKey {
  std::string device_id;
  std::string agent_type;
  bool operator==(const AgentKey&) const = default;
};

// The identity of the agent behind an inspected connection.
struct AgentIdentityInfo {
  std::string agent_type;
  std::optional<std::string> device_id;
  std::optional<std::string> jwt_token;
  std::optional<uint16_t> agent_type_id;
};

// The token's key when usable, else (device id, agent type) when both are
// non-empty, else none.
std::optional<AgentKey> derive_agent_key(const AgentIdentityInfo& context);

// (deviceId, agentType) of the token's claims when both are non-empty. The
// signature is not checked.
std::optional<AgentKey> agent_key_from_jwt(const std::string& token);

// The token's agentTypeId claim when it lies in 0..65535.
std::optional<uint16_t> agent_type_id_from_jwt(const std::string& token);

// The MAC address of the adapter holding the local address; logs a failure.
std::optional<std::string> system_mac_address();

}  // namespace korva::vex
