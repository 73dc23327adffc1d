// The process-wide log front of the access-management client and the
// identity manager: one installable sink and a maximum level. Lines above
// the maximum level, and every line while no sink is installed, are dropped.
#pragma once

#include <memory>
#include <string_view>

namespace vex_client::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

class Sink {
 public:
  virtual ~Sink() = default;
  // `target` names the code that wrote the line ("vex_client::clients").
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs `sink` unless one is installed already; true when it was.
bool install_sink(std::unique_ptr<Sink> sink);
void set_max_level(Level level);
Level max_level();

void write(Level level, std::string_view target, std::string_view message);

}  // namespace vex_client::log
