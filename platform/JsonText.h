// Parsing JSON that the agent did not write itself (files users or other
// programs may change, messages from peers).
//
// The reader throws instead of failing when nesting exceeds its limit; here
// every malformed or too deeply nested text is a plain failure, so no input
// can end the process.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

class JsonText {
 public:
  // Parses `text` (comments allowed) into `root`. False for text that is
  // not JSON or nests deeper than the reader takes; `error`, when given,
  // then says why.
  static bool Parse(std::string_view text, Json::Value& root, std::string* error = nullptr);
};
