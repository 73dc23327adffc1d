#include "file/CommandTextSafety.h"

#include "base/StringOperation.h"
#include "korva/sdk/KorvaSdkConstants.h"

bool IsCommandTextSafe(const std::string& command) {
  return !StringOperation::RegexSearch(command, CommandFilterPattern);
}
