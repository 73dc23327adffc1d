#include "llm/ollama_lines.h"

#include "json/json_text.h"
#include "llm/openai_handler.h"

namespace korva::ollama {

bool is_answer_object(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  const auto model = value.find("model");
  return model != value.end() && model->is_string() &&
         (value.contains("done") || value.contains("message"));
}

bool is_answer_line(std::string_view line) {
  if (openai::trim_ascii_whitespace(line).empty()) return false;
  const std::optional<nlohmann::json> value = parse_json_value(line);
  return value && is_answer_object(*value);
}

std::optional<nlohmann::json> tool_calls_of(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto calls = message.find("tool_calls");
  if (calls == message.end()) return std::nullopt;
  return *calls;
}

}  // namespace korva::ollama
