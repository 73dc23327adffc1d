// An LLM answer handler of the interceptor. The interceptor asks its
// handlers in order whether they take an exchange; the first that does
// fills the exchange's flow. Handlers hold no state and may serve any
// number of exchanges at once.
#pragma once

#include <string_view>

#include "llm/llm_exchange.h"
#include "proxy/flow_data.h"

namespace korva {

class LlmHandler {
 public:
  virtual ~LlmHandler() = default;
  // A fixed name, for log lines and counts.
  virtual std::string_view name() const = 0;
  virtual bool matches(const LlmExchange& exchange) const = 0;
  // Fills the flow's model, token counts and tool calls from the answer;
  // never fails. Does not rely on matches having run.
  virtual void extract(const LlmExchange& exchange, Flow& flow) const = 0;
};

}  // namespace korva
