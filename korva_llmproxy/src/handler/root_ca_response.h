// The certificate manager's answer to the module's root-CA request, which
// arrives as an event: decoded and logged.
#pragma once

#include <string>
#include <string_view>

#include "korva/callback_slot.h"

namespace korva::handler {

// The root CA's PEM of a successful answer, else empty.
std::string handle_root_ca_response(const CallbackSlot& callback, const std::string& module_id,
                             std::string_view data);

}  // namespace korva::handler
