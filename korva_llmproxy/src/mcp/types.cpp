#include "mcp/types.h"

#include <array>
#include <utility>

#include "json/json_text.h"

namespace korva {
namespace {

using json = nlohmann::json;

constexpr std::array<std::pair<std::string_view, McpMethod>, 9> kMethods = {{
    {"initialize", McpMethod::kInitialize},
    {"notifications/initialized", McpMethod::kNotificationsInitialized},
    {"ping", McpMethod::kPing},
    {"tools/list", McpMethod::kToolsList},
    {"tools/call", McpMethod::kToolsCall},
    {"resources/list", McpMethod::kResourcesList},
    {"resources/read", McpMethod::kResourcesRead},
    {"prompts/list", McpMethod::kPromptsList},
    {"prompts/get", McpMethod::kPromptsGet},
}};

// A member read into `out`; false when the value does not fit.
bool read_text(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_any(const json& value, std::optional<json>& out) {
  if (is_repeated_member(value)) return false;
  if (!value.is_null()) out = value;
  return true;
}

// The members in their order, for both forms.
template <typename F>
bool each_member(JsonRpcEnvelope& e, F&& f) {
  return f("jsonrpc", [&](const json& v) { return read_text(v, e.jsonrpc); }) &&
         f("id", [&](const json& v) { return read_any(v, e.id); }) &&
         f("method", [&](const json& v) { return read_text(v, e.method); }) &&
         f("params", [&](const json& v) { return read_any(v, e.params); }) &&
         f("result", [&](const json& v) { return read_any(v, e.result); }) &&
         f("error", [&](const json& v) { return read_any(v, e.error); });
}

}  // namespace

McpMethod mcp_method_from_str(std::string_view text) {
  for (const auto& [name, method] : kMethods) {
    if (name == text) return method;
  }
  return McpMethod::kOther;
}

std::optional<JsonRpcEnvelope> JsonRpcEnvelope::deserialize(const json& value) {
  JsonRpcEnvelope envelope;
  bool ok = false;
  if (value.is_object()) {
    ok = each_member(envelope, [&value](const char* key, auto read) {
      const auto member = value.find(key);
      return member == value.end() || read(*member);
    });
  } else if (value.is_array() && value.size() <= 6) {
    size_t position = 0;
    ok = each_member(envelope, [&value, &position](const char*, auto read) {
      return position >= value.size() || read(value[position++]);
    });
  }
  if (!ok) return std::nullopt;
  return envelope;
}

McpMessage McpMessage::create(JsonRpcEnvelope envelope, json raw) {
  McpMessage message;
  message.kind = classify(envelope);
  if (envelope.method) message.mcp_method = mcp_method_from_str(*envelope.method);
  message.method = std::move(envelope.method);
  message.id = std::move(envelope.id);
  message.params = std::move(envelope.params);
  message.raw = std::move(raw);
  return message;
}

McpMessageKind McpMessage::classify(const JsonRpcEnvelope& envelope) {
  if (envelope.method && envelope.id) return McpMessageKind::kRequest;
  if (envelope.method) return McpMessageKind::kNotification;
  if (envelope.id && (envelope.result || envelope.error)) return McpMessageKind::kResponse;
  return McpMessageKind::kInvalid;
}

std::optional<std::string> McpMessage::tool_name() const {
  if (!params || !params->is_object()) return std::nullopt;
  const auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

}  // namespace korva
