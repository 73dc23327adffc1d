// Whether a message's source lies in a process that a desktop user runs:
// its ui ("korva_ui_<user>...") or the command launcher
// ("cmd_launcher_<user>..."). Such a process is admitted to the IPC, but
// root's modules never take its word for machine-wide state.
#pragma once

#include <string>

namespace korva {

inline bool IsUserClient(const std::string& source) {
  const std::string process = source.substr(0, source.find('.'));
  return process.starts_with("korva_ui_") || process.starts_with("cmd_launcher_");
}

}  // namespace korva
