#include "vex/module_log_sink.h"

#include <memory>
#include <string>

#include "proxy/log_utils.h"

namespace korva::vex {

using vex_client::log::Level;

void ModuleLogSink::write(Level level, std::string_view, std::string_view message) {
  const std::string text(message);
  switch (level) {
    case Level::Error:
      log_utils::error(text);
      break;
    case Level::Warn:
      log_utils::warn(text);
      break;
    case Level::Info:
      log_utils::info(text);
      break;
    case Level::Debug:
    case Level::Trace:
      break;
  }
}

void install_module_log_sink() {
  if (vex_client::log::install_sink(std::make_unique<ModuleLogSink>())) {
    vex_client::log::set_max_level(Level::Info);
  }
}

}  // namespace korva::vex
