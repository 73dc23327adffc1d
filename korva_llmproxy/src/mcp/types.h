// Model Context Protocol messages as JSON-RPC 2.0 envelopes: reading an
// envelope, its kind, the MCP method names, and the two questions the MCP
// screening asks (is it a tool call, which tool does it name).
//
// An envelope is read from the tree that parse_json_tree (json/json_text.h)
// builds, in which a member name given twice is visible: a repeated known
// key fails the read. A message's `raw` body value is best taken from
// parse_json_value, which keeps the last value of a repeated name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korva {

enum class McpMethod : uint8_t {
  kInitialize = 0,
  kNotificationsInitialized = 1,
  kPing = 2,
  kToolsList = 3,
  kToolsCall = 4,
  kResourcesList = 5,
  kResourcesRead = 6,
  kPromptsList = 7,
  kPromptsGet = 8,
  kOther = 9,
};

// The method of `text`, compared whole and case-sensitively; kOther for
// any text not in the table.
McpMethod mcp_method_from_str(std::string_view text);
inline bool is_tools_call(McpMethod method) { return method == McpMethod::kToolsCall; }

enum class McpMessageKind : uint8_t { kRequest = 0, kResponse = 1, kNotification = 2, kInvalid = 3 };

// A JSON-RPC envelope; a member is absent when its key is missing or holds
// null.
struct JsonRpcEnvelope {
  std::optional<std::string> jsonrpc;
  std::optional<nlohmann::json> id;
  std::optional<std::string> method;
  std::optional<nlohmann::json> params;
  std::optional<nlohmann::json> result;
  std::optional<nlohmann::json> error;

  // From an object (keys matched exactly, others skipped, a known key
  // given twice fails; "jsonrpc" and "method" must be text or null) or an
  // array read by position in member order (at most six elements). Any
  // other value fails.
  static std::optional<JsonRpcEnvelope> deserialize(const nlohmann::json& value);
};

struct McpMessage {
  std::optional<std::string> method;
  // Absent when the message has no method.
  std::optional<McpMethod> mcp_method;
  McpMessageKind kind = McpMessageKind::kInvalid;
  std::optional<nlohmann::json> id;
  std::optional<nlohmann::json> params;
  // The whole body as parsed.
  nlohmann::json raw;

  static McpMessage create(JsonRpcEnvelope envelope, nlohmann::json raw);
  // Request (method and id), Notification (method only), Response (id and
  // result or error), else Invalid.
  static McpMessageKind classify(const JsonRpcEnvelope& envelope);

  bool is_tools_call() const { return mcp_method && korva::is_tools_call(*mcp_method); }
  // The text under "name" of an object `params`; nothing otherwise.
  std::optional<std::string> tool_name() const;
};

}  // namespace korva
