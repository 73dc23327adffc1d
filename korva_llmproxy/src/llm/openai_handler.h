// The handler of OpenAI-style chat exchanges: a JSON request with a model
// or messages, answered (status 200) by one JSON document or by a stream of
// server-sent "data:" lines whose objects carry choices or usage. It takes
// the model name and the prompt and completion token counts; tool calls
// are not its business.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/llm_handler.h"

namespace korva {

class OpenAiHandler final : public LlmHandler {
 public:
  std::string_view name() const override { return "OpenAI"; }
  bool matches(const LlmExchange& exchange) const override;
  // Keeps the last model named and the largest count of each kind seen; a
  // count of zero leaves the flow's member as it was.
  void extract(const LlmExchange& exchange, Flow& flow) const override;
};

namespace openai {

// The JSON objects of an answer body: the body itself when it is one JSON
// object, else each LF-separated line (trimmed, a "data:" prefix dropped)
// that is one.
std::vector<nlohmann::json> parse_response_objects(std::string_view body);
// True when the request body is a JSON object with a member "model" or
// "messages".
bool is_chat_request(std::string_view body);
// `text` without ASCII white space (tab, LF, form feed, CR, space) at
// either end.
std::string_view trim_ascii_whitespace(std::string_view text);

}  // namespace openai
}  // namespace korva
