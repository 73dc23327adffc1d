// What the rest of the module asks of the process-wide identity context:
// the four callbacks the agent tracker decides with, and the identity of
// the agent behind a proxied connection.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "agent_identity/identity_context.h"
#include "ai_agent_iden/src/agent_tracker.h"
#include "vex/agent_key.h"

namespace korva::agent_identity {

// Tracker callbacks, each under one holding of the context; they log what
// they found.
IdentityKind resolve_identity(const std::string& agent_type);
void on_agent_active(const std::string& agent_type);
std::optional<IdentityRecord> cached_identity_record(const std::string& agent_type);
// The cached record's agent type id when it lies in 0..65535.
std::optional<uint16_t> verified_agent_type_id(const std::string& agent_type);
// Why `process` may not start an agent of the context's user
// (may_start_agent); none when it may.
std::optional<std::string> agent_start_refusal(
    const ai_agent_iden::agent_tracker::ProcessStart& process);

// The agent behind the connection whose client end is `client`: its
// process from the driver, its agent type from the process-wide tracker.
std::optional<vex::AgentIdentityInfo> identity_for_client(const sockaddr* client);
// Device id and type id from the cached token, else from the unverified
// identity; the token when one is cached and not empty.
vex::AgentIdentityInfo identity_for_agent_type(const std::string& agent_type);

}  // namespace korva::agent_identity
