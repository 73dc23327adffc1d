#include "llm/ollama_handler.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "json/json_text.h"
#include "llm/ollama_lines.h"
#include "llm/openai_handler.h"

namespace korva {
namespace {

using json = nlohmann::json;

// Calls `each` with every piece of `body` between line feeds.
template <typename F>
void for_each_line(std::string_view body, F&& each) {
  while (true) {
    const size_t end = body.find('\n');
    each(body.substr(0, end));
    if (end == std::string_view::npos) return;
    body.remove_prefix(end + 1);
  }
}

// A token count as the answer gives it: a non-negative integer.
std::optional<uint64_t> count_of(const json& line, const char* key) {
  const auto member = line.find(key);
  if (member == line.end() || !member->is_number_integer()) return std::nullopt;
  if (member->is_number_unsigned()) return member->get<uint64_t>();
  const int64_t value = member->get<int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<uint64_t>(value);
}

// The largest count seen and the count of the last "done" line.
struct TokenCount {
  uint64_t largest = 0;
  std::optional<uint64_t> final_count;

  void add(std::optional<uint64_t> value, bool done) {
    if (!value) return;
    largest = std::max(largest, *value);
    if (done) final_count = value;
  }
  std::optional<uint64_t> result() const {
    if (final_count) return final_count;
    if (largest > 0) return largest;
    return std::nullopt;
  }
};

std::string text_or_json(const json& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, json::error_handler_t::replace);
}

ToolCall tool_call_of(const json& element) {
  ToolCall call;
  call.type = "function";
  if (element.is_object()) {
    if (const auto id = element.find("id"); id != element.end() && id->is_string()) {
      call.id = id->get<std::string>();
    }
  }
  const auto function_member = element.is_object() ? element.find("function") : element.end();
  const json& function = function_member != element.end() ? *function_member : element;
  if (!function.is_object()) return call;
  if (const auto name = function.find("name"); name != function.end() && name->is_string()) {
    call.function.name = name->get<std::string>();
  }
  if (const auto arguments = function.find("arguments"); arguments != function.end()) {
    call.function.arguments = text_or_json(*arguments);
  }
  return call;
}

}  // namespace

bool OllamaHandler::matches(const LlmExchange& exchange) const {
  if (exchange.response_status != 200 || exchange.response_body.empty()) return false;
  bool found = false;
  for_each_line(exchange.response_body, [&found](std::string_view line) {
    found = found || ollama::is_answer_line(line);
  });
  return found;
}

void OllamaHandler::extract(const LlmExchange& exchange, Flow& flow) const {
  std::optional<std::string> model;
  TokenCount input;
  TokenCount output;
  for_each_line(exchange.response_body, [&](std::string_view text) {
    if (openai::trim_ascii_whitespace(text).empty()) return;
    const std::optional<json> line = parse_json_value(text);
    if (!line || !line->is_object()) return;
    const auto done_member = line->find("done");
    const bool done =
        done_member != line->end() && done_member->is_boolean() && done_member->get<bool>();
    if (const auto name = line->find("model"); !model && name != line->end() && name->is_string()) {
      model = name->get<std::string>();
    }
    input.add(count_of(*line, "prompt_eval_count"), done);
    output.add(count_of(*line, "eval_count"), done);
    const auto message = line->find("message");
    if (message == line->end()) return;
    const std::optional<json> calls = ollama::tool_calls_of(*message);
    if (!calls || !calls->is_array()) return;
    for (const json& element : *calls) flow.tool_calls.push_back(tool_call_of(element));
  });
  if (model) flow.model = std::move(model);
  flow.input_tokens = input.result();
  flow.output_tokens = output.result();
}

}  // namespace korva
