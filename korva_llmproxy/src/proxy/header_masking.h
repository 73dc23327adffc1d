// Masking of header values that carry credentials, for recorded flows and
// log lines alike. The names come from the policy (logging.masked_headers)
// and are compared without regard to ASCII case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korva {

inline constexpr std::string_view kMaskedValue = "***";

bool is_masked_header(std::string_view name, const std::vector<std::string>& masked_names);
// `value`, or kMaskedValue for a masked header.
std::string shown_header_value(std::string_view name, std::string_view value,
                               const std::vector<std::string>& masked_names);

}  // namespace korva
