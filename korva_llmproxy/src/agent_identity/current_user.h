// The user the module runs as, as registrations and type-id queries report it.
#pragma once

#include <string>

namespace korva::agent_identity {

// USERNAME, else USER (each only when set and valid UTF-8), else the name
// of the account the process runs as, else "unknown".
std::string current_user();

}  // namespace korva::agent_identity
