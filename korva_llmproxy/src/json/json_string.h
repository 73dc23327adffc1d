// Writing a JSON string without building a JSON value: the text in double
// quotes, escaped as nlohmann-json's compact dump escapes it (non-ASCII
// left as it is, ill-formed UTF-8 replaced by U+FFFD), but in one pass over
// the bytes, so large texts such as recorded bodies are written quickly.
#pragma once

#include <string>
#include <string_view>

namespace korva {

void append_json_string(std::string& out, std::string_view text);

}  // namespace korva
