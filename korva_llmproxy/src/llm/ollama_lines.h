// The per-line tests of the Ollama-style handler, whose answers are
// streams of JSON lines.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korva::ollama {

// True when `value` is an object with a text member "model" and a member
// "done" or "message".
bool is_answer_object(const nlohmann::json& value);
// True when `line` is one JSON value that passes is_answer_object; a line
// of white space only fails.
bool is_answer_line(std::string_view line);
// The member "tool_calls" of an answer's message object; nothing when it
// is missing.
std::optional<nlohmann::json> tool_calls_of(const nlohmann::json& message);

}  // namespace korva::ollama
