// Points the system trust at `folder` with an updater that does nothing,
// unless the test already chose its own: whatever a test starts that places
// a root CA (a certificate manager, the staged framework) then never
// changes the machine's trust. Kept until the object goes.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/ScopedEnv.h"

class SandboxedTrust {
 public:
  explicit SandboxedTrust(const std::string& folder) {
    if (!IsSet("KORVA_TRUST_ANCHOR_DIR")) folder_.emplace("KORVA_TRUST_ANCHOR_DIR", folder);
    if (!IsSet("KORVA_TRUST_UPDATE_COMMAND")) updater_.emplace("KORVA_TRUST_UPDATE_COMMAND", "true");
  }

 private:
  static bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  }

  std::optional<ScopedEnv> folder_;
  std::optional<ScopedEnv> updater_;
};
