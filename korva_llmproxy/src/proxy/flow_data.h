// The record of one proxied exchange and its JSON forms.
//
// A `Flow` holds the request and response as the proxy saw them, what the
// LLM handlers found in them (model, token counts, tool calls) and, for a
// WebSocket connection, copies of its frames. Records are plain values
// (copying one copies all of it) and are only written as JSON, never read
// back.
//
// Each record converts to both nlohmann JSON types through one writer, so
// both forms hold the same members and values:
//   nlohmann::ordered_json(flow)  members in declaration order: the
//                                 dashboard's answers
//   nlohmann::json(flow)          members sorted by the bytes of their
//                                 names at every level: the saved-flows file
// Texts are written as they are held; dumping them with
// nlohmann::json::error_handler_t::replace keeps a text that is not UTF-8
// from failing the whole document. `flow_data::append_dashboard_json`
// writes the dashboard form's compact text straight from the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korva {

struct ToolCallFunction {
  std::string name;
  std::string arguments;
};

struct ToolCall {
  std::string id;
  std::string type;
  ToolCallFunction function;
  std::string arguments;
};

// One captured WebSocket frame.
struct WsMessage {
  // "send" (client to upstream) or "recv".
  std::string direction;
  // "continuation", "text", "binary", "close", "ping", "pong" or "unknown".
  std::string opcode;
  std::string payload;
  // Milliseconds since the Unix epoch, as decimal text.
  std::string timestamp;
};

using HeaderMap = std::map<std::string, std::string>;

// Why an exchange failed: a kind ("connect_refused", "tls_verification",
// "deadline", "reset", "goaway", "upstream") and the error's text.
struct FlowError {
  std::string kind;
  std::string text;
};

struct Flow {
  std::string flow_id;
  std::string status;
  // Milliseconds since the Unix epoch, as decimal text.
  std::string timestamp;
  std::string host;
  std::string protocol;
  std::string http_version;
  std::optional<std::string> model;
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
  std::string user_agent;
  HeaderMap request_headers;
  HeaderMap response_headers;
  std::string request_method;
  std::string request_url;
  uint16_t response_status = 0;
  std::string raw_request;
  std::string raw_response;
  std::vector<ToolCall> tool_calls;
  std::vector<WsMessage> ws_messages;
  std::optional<FlowError> error;  // a failed exchange's; written only when set
};

namespace flow_data {

// "F" and the next value of the process-wide counter (first 1), at least
// six digits.
std::string next_flow_id();
std::string format_flow_id(uint64_t counter);
// A record as created: the id, status "passed", the current time, protocol
// "HTTP", version "HTTP/1.1", everything else empty.
Flow new_flow(std::string flow_id);
// `text` when it is at most `limit` bytes; else its longest prefix of at
// most `limit` bytes that ends on a character boundary, followed by
// "... [truncated <bytes left out> bytes]".
std::string truncate_body(std::string text, size_t limit);
// A body as recorded: UTF-8 with ill-formed sequences replaced, truncated.
// Of a body of `total` bytes only the first part was kept (`body`), the
// marker counts the bytes never kept as well.
std::string body_text(std::string_view body, size_t limit);
std::string body_text(std::string_view body, uint64_t total, size_t limit);
// body_text, taking over `body` when it is shown as it is.
std::string owned_body_text(std::string body, uint64_t total, size_t limit);
// Milliseconds since the Unix epoch, as decimal text.
std::string now_millis();
// Appends what nlohmann::ordered_json(flow).dump(-1, ' ', false, replace)
// gives, without building the JSON value: a full store's bodies are
// written several times faster.
void append_dashboard_json(std::string& out, const Flow& flow);

}  // namespace flow_data

// The JSON writers, found by nlohmann's serializer; `Json` is
// nlohmann::json or nlohmann::ordered_json.
template <typename Json>
void to_json(Json& out, const ToolCallFunction& function) {
  out = Json::object();
  out["name"] = function.name;
  out["arguments"] = function.arguments;
}

template <typename Json>
void to_json(Json& out, const ToolCall& call) {
  out = Json::object();
  out["id"] = call.id;
  out["type"] = call.type;
  out["function"] = Json(call.function);
  out["arguments"] = call.arguments;
}

template <typename Json>
void to_json(Json& out, const WsMessage& message) {
  out = Json::object();
  out["direction"] = message.direction;
  out["opcode"] = message.opcode;
  out["payload"] = message.payload;
  out["timestamp"] = message.timestamp;
}

template <typename Json>
void to_json(Json& out, const Flow& flow) {
  const auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  const auto list = [](const auto& items) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(Json(item));
    return array;
  };
  const auto headers = [](const HeaderMap& map) {
    Json object = Json::object();
    for (const auto& [name, value] : map) object[name] = value;
    return object;
  };
  out = Json::object();
  out["flow_id"] = flow.flow_id;
  out["status"] = flow.status;
  out["timestamp"] = flow.timestamp;
  out["host"] = flow.host;
  out["protocol"] = flow.protocol;
  out["http_version"] = flow.http_version;
  out["model"] = optional(flow.model);
  out["input_tokens"] = optional(flow.input_tokens);
  out["output_tokens"] = optional(flow.output_tokens);
  out["user_agent"] = flow.user_agent;
  out["request_headers"] = headers(flow.request_headers);
  out["response_headers"] = headers(flow.response_headers);
  out["request_method"] = flow.request_method;
  out["request_url"] = flow.request_url;
  out["response_status"] = flow.response_status;
  out["raw_request"] = flow.raw_request;
  out["raw_response"] = flow.raw_response;
  out["tool_calls"] = list(flow.tool_calls);
  out["ws_messages"] = list(flow.ws_messages);
}

}  // namespace korva
