#include "mcp/request_body.h"

#include "json/json_text.h"
#include "mcp/parser.h"
#include "mcp/tool_call_http.h"

namespace korva::mcp {
namespace {

using json = nlohmann::json;

// The non-null ids of a batch's elements, in order.
std::vector<json> element_ids(const json& batch) {
  std::vector<json> ids;
  for (const json& element : batch) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id != element.end() && !id->is_null()) ids.push_back(*id);
  }
  return ids;
}

}  // namespace

http_proxy::DecodedBody readable_body(const UpstreamRequest& request, const std::string& body,
                                      size_t limit) {
  std::string codings;
  const auto [first, last] =
      request.message.equal_range(boost::beast::http::field::content_encoding);
  for (auto field = first; field != last; ++field) {
    if (!codings.empty()) codings += ", ";
    codings += field->value();
  }
  if (codings.empty()) return {body};
  return http_proxy::decode_body_checked(body, codings, limit);
}

ToolCalls find_tool_calls(const std::string& text) {
  ToolCalls found;
  std::optional<json> value = parse_json_value(text);
  if (!value) return found;
  if (std::optional<McpMessage> message = McpParser::read(*value)) {
    if (message->is_tools_call()) found.calls.push_back(std::move(*message));
    return found;
  }
  if (!value->is_array()) return found;
  found.batch = true;
  for (const json& element : *value) {
    std::optional<McpMessage> message = McpParser::read(element);
    if (message && message->is_tools_call()) found.calls.push_back(std::move(*message));
  }
  found.batch_ids = element_ids(*value);
  return found;
}

HttpResponse unreadable_body_answer(const http_proxy::DecodedBody& readable) {
  if (std::optional<json> value = parse_json_value(readable.text)) {
    if (value->is_object()) {
      if (std::optional<McpMessage> message = McpParser::read(*value); message && message->id) {
        return insufficient_permission_response(message->id);
      }
    } else if (value->is_array()) {
      if (std::vector<json> ids = element_ids(*value); !ids.empty()) {
        return batch_denial_response(ids);
      }
    }
  }
  return unreadable_body_response(readable.outcome == http_proxy::DecodeOutcome::kOverLimit);
}

}  // namespace korva::mcp
