// The one way a command line reaches a log line.
//
// Command lines may carry passwords. Every operation that logs a command
// line passes it through here first, so that the log anonymiser masks them
// in one place. Until the host has initialised the anonymiser
// (filter_host_init), the text comes back unchanged.
#pragma once

#include <string>

std::string CommandLineForLog(const std::string& command_line);
