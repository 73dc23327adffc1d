#include "mcp/parser.h"

#include "json/json_text.h"

namespace korva {

std::optional<McpMessage> McpParser::parse(std::string_view body) {
  if (body.empty()) return std::nullopt;
  std::optional<nlohmann::json> value = parse_json_value(body);
  if (!value) return std::nullopt;
  return read(*value);
}

std::optional<McpMessage> McpParser::read(const nlohmann::json& value) {
  std::optional<JsonRpcEnvelope> envelope = JsonRpcEnvelope::deserialize(value);
  if (!envelope) return std::nullopt;
  if (envelope->jsonrpc && *envelope->jsonrpc != "2.0") return std::nullopt;
  return McpMessage::create(std::move(*envelope), value);
}

}  // namespace korva
