#include "agent_identity/current_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "korva/utf8.h"

namespace korva::agent_identity {

std::string current_user() {
  for (const char* name : {"USERNAME", "USER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && is_valid_utf8(value)) return value;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      is_valid_utf8(found->pw_name)) {
    return found->pw_name;
  }
  return "unknown";
}

}  // namespace korva::agent_identity
