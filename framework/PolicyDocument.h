// Reading the JSON of a policy document, shared by the policy parsers.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

namespace korva {

// Reads `text` leniently, with comments ("//" to the end of the line and
// "/* */") collected. False when the text is null or not JSON, and also when
// its root is neither an object nor null: sections are looked up by name,
// so any other root cannot hold them. A null root reads as an empty object.
bool ReadPolicyDocument(const char* text, Json::Value& root);

// Why ReadPolicyDocument refuses `text`, with the position of the first
// fault: "line 3, column 7: Missing ',' or '}' in object declaration", or
// "the root is not an object"; nothing when it reads.
std::optional<std::string> PolicyDocumentError(std::string_view text);

}  // namespace korva
