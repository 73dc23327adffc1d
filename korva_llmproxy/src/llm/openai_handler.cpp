#include "llm/openai_handler.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "json/json_text.h"

namespace korva {
namespace {

using json = nlohmann::json;

bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The member `key` of `object`, else the member `key` of its member
// "data"; null when neither exists.
const json* member_or_data_member(const json& object, const char* key) {
  const auto direct = object.find(key);
  if (direct != object.end()) return &*direct;
  const auto data = object.find("data");
  if (data == object.end() || !data->is_object()) return nullptr;
  const auto nested = data->find(key);
  return nested != data->end() ? &*nested : nullptr;
}

// The member `key`, else `fallback`, when it is an integer of at least 0.
std::optional<uint64_t> token_count(const json& usage, const char* key, const char* fallback) {
  auto member = usage.find(key);
  if (member == usage.end()) member = usage.find(fallback);
  if (member == usage.end() || !member->is_number_unsigned()) return std::nullopt;
  return member->get<uint64_t>();
}

}  // namespace

namespace openai {

std::string_view trim_ascii_whitespace(std::string_view text) {
  while (!text.empty() && is_ascii_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<json> parse_response_objects(std::string_view body) {
  std::vector<json> objects;
  if (body.empty()) return objects;
  if (std::optional<json> whole = parse_json_value(body); whole && whole->is_object()) {
    objects.push_back(std::move(*whole));
    return objects;
  }
  while (!body.empty()) {
    const size_t end = std::min(body.find('\n'), body.size());
    std::string_view line = trim_ascii_whitespace(body.substr(0, end));
    body.remove_prefix(std::min(end + 1, body.size()));
    if (line.empty()) continue;
    if (line.substr(0, 5) == "data:") line = trim_ascii_whitespace(line.substr(5));
    if (std::optional<json> value = parse_json_value(line); value && value->is_object()) {
      objects.push_back(std::move(*value));
    }
  }
  return objects;
}

bool is_chat_request(std::string_view body) {
  const std::optional<json> request = parse_json_value(body);
  return request && request->is_object() &&
         (request->contains("model") || request->contains("messages"));
}

}  // namespace openai

bool OpenAiHandler::matches(const LlmExchange& exchange) const {
  if (exchange.response_status != 200 || !openai::is_chat_request(exchange.request_body)) {
    return false;
  }
  const std::vector<json> objects = openai::parse_response_objects(exchange.response_body);
  return std::any_of(objects.begin(), objects.end(), [](const json& object) {
    return object.contains("choices") || object.contains("usage");
  });
}

void OpenAiHandler::extract(const LlmExchange& exchange, Flow& flow) const {
  uint64_t prompt = 0;
  uint64_t completion = 0;
  for (const json& object : openai::parse_response_objects(exchange.response_body)) {
    if (const json* model = member_or_data_member(object, "model"); model && model->is_string()) {
      flow.model = model->get<std::string>();
    }
    const json* usage = member_or_data_member(object, "usage");
    if (usage == nullptr || !usage->is_object()) continue;
    prompt = std::max(prompt, token_count(*usage, "prompt_tokens", "input_tokens").value_or(0));
    completion =
        std::max(completion, token_count(*usage, "completion_tokens", "output_tokens").value_or(0));
  }
  if (prompt != 0) flow.input_tokens = prompt;
  if (completion != 0) flow.output_tokens = completion;
}

}  // namespace korva
