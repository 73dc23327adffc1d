#include "handler/handler_log.h"

namespace korva::handler {

void log(const CallbackSlot& callback, const std::string& module_id, const std::string& text,
         int32_t level) {
  callback.post_log("[" + module_id + "] " + text, level);
}

}  // namespace korva::handler
