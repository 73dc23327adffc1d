// libFuzzer target: request bodies read as MCP messages, single or batched,
// and the tool name of a call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json_text.h"
#include "mcp/parser.h"

namespace {

void inspect(const korva::McpMessage& message) {
  // A tool call is recognised by its method text alone.
  if (message.is_tools_call() != (message.method == "tools/call")) std::abort();
  if (const auto name = message.tool_name(); name && !message.params) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (const auto message = korva::McpParser::parse(body)) inspect(*message);
  const auto value = korva::parse_json_value(body);
  if (value && value->is_array()) {
    for (const auto& element : *value) {
      if (const auto message = korva::McpParser::read(element)) inspect(*message);
    }
  }
  return 0;
}
