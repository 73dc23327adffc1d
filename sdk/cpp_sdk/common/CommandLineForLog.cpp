#include "common/CommandLineForLog.h"

#include "base/StringOperation.h"

std::string CommandLineForLog(const std::string& command_line) {
  return StringOperation::Anonymize(command_line);
}
