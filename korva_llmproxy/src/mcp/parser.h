// Reading a request body as an MCP message (a JSON-RPC 2.0 envelope).
//
// Of a member name given twice the last value counts, as the common JSON
// readers of MCP servers take it, so the screening judges the message the
// server will act on.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/types.h"

namespace korva {

class McpParser {
 public:
  // The message of `body`; none when it is empty, not JSON, not an envelope
  // or names a `jsonrpc` other than "2.0" (an absent one is accepted).
  static std::optional<McpMessage> parse(std::string_view body);
  // The same from a value already read.
  static std::optional<McpMessage> read(const nlohmann::json& value);
};

}  // namespace korva
