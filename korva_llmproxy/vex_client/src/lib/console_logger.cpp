#include "vex_client/src/lib/console_logger.h"

#include <cstdio>
#include <string>

namespace vex_client {

void ConsoleLogger::write(log::Level level, std::string_view, std::string_view message) {
  std::string line = "[";
  line += log::level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  // One write a line, so lines of several threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace vex_client
