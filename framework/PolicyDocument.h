// Reading the JSON of a policy document, shared by the policy parsers.
#pragma once

#include <json/json.h>

namespace korva {

// Reads `text` leniently, with comments ("//" to the end of the line and
// "/* */") collected. False when the text is null or not JSON, and also when
// its root is neither an object nor null: sections are looked up by name,
// so any other root cannot hold them. A null root reads as an empty object.
bool ReadPolicyDocument(const char* text, Json::Value& root);

}  // namespace korva
