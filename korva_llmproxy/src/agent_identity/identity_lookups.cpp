#include "agent_identity/identity_lookups.h"

#include "agent_identity/pid_by_source.h"
#include "agent_identity/process_trust.h"
#include "agent_identity/tracker_cell.h"
#include "proxy/log_utils.h"

namespace korva::agent_identity {

using Kind = IdentityKind::Kind;

IdentityKind resolve_identity(const std::string& agent_type) {
  const IdentityKind kind = LockedContext()->resolve(agent_type);
  switch (kind.kind) {
    case Kind::kVerified:
      log_utils::info("[vex] verified identity resolved for agent type '" + agent_type + "'");
      break;
    case Kind::kUnverified:
      log_utils::info("[vex] unverified identity resolved for agent type '" + agent_type +
                      "': agent_type_id=" + std::to_string(kind.agent_type_id));
      break;
    case Kind::kNone:
      log_utils::warn("[vex] no identity available for agent type '" + agent_type +
                      "', bypassing as regular app");
      break;
  }
  return kind;
}

void on_agent_active(const std::string& agent_type) {
  LockedContext context;
  const IdentityKind kind = context->resolve(agent_type);
  switch (kind.kind) {
    case Kind::kVerified:
      log_utils::info("[vex] newly active agent type '" + agent_type + "' has verified identity");
      break;
    case Kind::kUnverified:
      log_utils::info("[vex] newly active agent type '" + agent_type +
                      "' has unverified identity (agent_type_id=" +
                      std::to_string(kind.agent_type_id) + ")");
      break;
    case Kind::kNone:
      log_utils::warn("[vex] newly active agent type '" + agent_type +
                      "' has no identity, treated as regular app");
      break;
  }
  if (auto failure = context->on_agent_active(agent_type)) {
    log_utils::error("[vex] agent_type_id_query failed for agent type '" + agent_type +
                     "': " + *failure);
  } else {
    log_utils::info("[vex] agent_type_id_query completed for agent type '" + agent_type + "'");
  }
}

std::optional<IdentityRecord> cached_identity_record(const std::string& agent_type) {
  return LockedContext()->cached_record(agent_type);
}

std::optional<uint16_t> verified_agent_type_id(const std::string& agent_type) {
  const std::optional<IdentityRecord> record = cached_identity_record(agent_type);
  if (!record || record->agent_type_id < 0 || record->agent_type_id > 65535) return std::nullopt;
  return static_cast<uint16_t>(record->agent_type_id);
}

std::optional<std::string> agent_start_refusal(
    const ai_agent_iden::agent_tracker::ProcessStart& process) {
  const std::string user = LockedContext()->user_name();
  std::string why;
  if (may_start_agent(static_cast<uint32_t>(process.process_id), process.command_line, user,
                      &why)) {
    return std::nullopt;
  }
  return why;
}

std::optional<vex::AgentIdentityInfo> identity_for_client(const sockaddr* client) {
  if (client == nullptr) return std::nullopt;
  const std::optional<uint32_t> pid = get_pid_by_source(*client);
  if (!pid) return std::nullopt;
  const std::shared_ptr<AgentTracker> tracker = current_tracker();
  if (!tracker) return std::nullopt;
  const std::optional<std::string> agent_type = tracker->agent_for_root_pid(*pid);
  if (!agent_type) return std::nullopt;
  return identity_for_agent_type(*agent_type);
}

vex::AgentIdentityInfo identity_for_agent_type(const std::string& agent_type) {
  LockedContext context;
  const std::optional<IdentityRecord> record = context->cached_record(agent_type);
  vex::AgentIdentityInfo info{agent_type, std::nullopt, std::nullopt, std::nullopt};
  if (record) info.agent_type_id = vex::agent_type_id_from_jwt(record->jwt_token);
  if (!info.agent_type_id) info.agent_type_id = context->unverified_type_id(agent_type);
  std::optional<vex::AgentKey> key;
  if (record) key = vex::agent_key_from_jwt(record->jwt_token);
  info.device_id = key ? std::optional(key->device_id) : context->unverified_device_id(agent_type);
  if (record && !record->jwt_token.empty()) info.jwt_token = record->jwt_token;
  return info;
}

}  // namespace korva::agent_identity
