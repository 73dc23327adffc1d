#include "agent_identity/current_user.h"

#include <cstdlib>

#include "korva/utf8.h"

namespace korva::agent_identity {

std::string current_user() {
  for (const char* name : {"USERNAME", "USER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && is_valid_utf8(value)) return value;
  }
  return "unknown";
}

}  // namespace korva::agent_identity
