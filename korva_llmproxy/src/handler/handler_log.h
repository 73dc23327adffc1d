// The module's lifecycle and control-loop log lines: "[<module id>] " and
// the text, through a callback slot at level 1 info, 2 warning or 3 error.
#pragma once

#include <cstdint>
#include <string>

#include "korva/callback_slot.h"

namespace korva::handler {

inline constexpr int32_t kInfo = 1;
inline constexpr int32_t kWarning = 2;
inline constexpr int32_t kError = 3;

void log(const CallbackSlot& callback, const std::string& module_id, const std::string& text,
         int32_t level);

}  // namespace korva::handler
