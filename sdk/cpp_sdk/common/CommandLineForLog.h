// The one way a command line reaches a log line.
//
// Command lines may carry passwords. Every operation that logs a command
// line passes it through here first, so that masking them is done in one
// place: once the log anonymiser is part of the SDK, this hands back its
// masked copy.
#pragma once

#include <string>

std::string CommandLineForLog(const std::string& command_line);
