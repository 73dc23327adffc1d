#include "common/CommandLineForLog.h"

std::string CommandLineForLog(const std::string& command_line) { return command_line; }
