// Header fields as the forwarding writes them to the log and to a flow:
// printable values only, credential values masked.
#pragma once

#include <string>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "korva/callback_slot.h"
#include "module_defs/module_policy.h"
#include "proxy/flow_data.h"

namespace korva::http_proxy {

// One "<prefix>  <name>: <value>" line through `write` a printable field.
void log_headers(const CallbackSlot& callback, const std::string& prefix,
                 const boost::beast::http::fields& fields, const ModulePolicy& config,
                 void (*write)(const CallbackSlot&, const std::string&));

// Name to printable value, a later value of a name replacing an earlier
// one; credential values masked when `masked` is given.
HeaderMap header_map(const boost::beast::http::fields& fields,
                     const std::vector<std::string>* masked);

}  // namespace korva::http_proxy
