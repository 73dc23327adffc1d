// The handler of Ollama-style exchanges: answers (status 200) that are one
// JSON object or a stream of JSON lines, each with a text "model" and a
// "done" or "message" member. It takes the model of the first line, the
// prompt and answer token counts (those of the last "done" line, else the
// largest seen) and the tool calls of every message.
#pragma once

#include <string_view>

#include "llm/llm_handler.h"

namespace korva {

class OllamaHandler final : public LlmHandler {
 public:
  std::string_view name() const override { return "Ollama"; }
  bool matches(const LlmExchange& exchange) const override;
  void extract(const LlmExchange& exchange, Flow& flow) const override;
};

}  // namespace korva
