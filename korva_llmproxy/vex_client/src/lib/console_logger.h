// The log sink the client installs when the process has none: "[LEVEL]
// message" lines on standard output. The target is not printed.
#pragma once

#include "vex_client/src/lib/log_facade.h"

namespace vex_client {

class ConsoleLogger : public log::Sink {
 public:
  void write(log::Level level, std::string_view target, std::string_view message) override;
};

}  // namespace vex_client
