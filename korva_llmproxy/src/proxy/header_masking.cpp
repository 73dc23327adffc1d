#include "proxy/header_masking.h"

#include <algorithm>

#include "proxy/ascii_text.h"

namespace korva {

bool is_masked_header(std::string_view name, const std::vector<std::string>& masked_names) {
  return std::any_of(masked_names.begin(), masked_names.end(),
                     [name](const std::string& masked) { return ascii::iequals(masked, name); });
}

std::string shown_header_value(std::string_view name, std::string_view value,
                               const std::vector<std::string>& masked_names) {
  return is_masked_header(name, masked_names) ? std::string(kMaskedValue) : std::string(value);
}

}  // namespace korva
