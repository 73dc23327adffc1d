#include "file/CommandTextSafety.h"

#include <regex>

#include "korva/sdk/KorvaSdkConstants.h"

bool IsCommandTextSafe(const std::string& command) {
  try {
    return !std::regex_search(command, std::regex(CommandFilterPattern));
  } catch (const std::exception&) {
    // A text the engine cannot judge is not known to be safe.
    return false;
  }
}
