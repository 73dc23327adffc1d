// The log sink of the access-management client and the identity manager
// inside the module: their records go to the module's log (the host's log
// file), info and above, instead of the console.
#pragma once

#include "vex_client/src/lib/log_facade.h"

namespace korva::vex {

class ModuleLogSink final : public vex_client::log::Sink {
 public:
  void write(vex_client::log::Level level, std::string_view target,
             std::string_view message) override;
};

// Installs the sink for the process, unless one is installed already.
void install_module_log_sink();

}  // namespace korva::vex
