// The stored interface language: the settings key and its value, the
// language code as a JSON string.
#pragma once

#include <string>

namespace korva::language {

inline constexpr const char* kLanguageSettingKey = "System::language";

// The JSON string holding `code`, escaped by the JSON writer, so that a code
// from another module can never make the stored text something else
// ("en_US" gives "\"en_US\"").
std::string ToSettingValue(const std::string& code);

}  // namespace korva::language
