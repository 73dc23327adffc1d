// What the MCP check reads from a request body: the text the server will
// read (the body with its content codings undone), the tool calls in it,
// alone or in a batch, and the answer to a body that cannot be read whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/types.h"
#include "proxy/body_decoder.h"
#include "proxy/upstream_request.h"

namespace korva {

// The tool calls of a request body, and whether it was a batch.
struct ToolCalls {
  std::vector<McpMessage> calls;
  bool batch = false;
  // The ids of a batch's elements, in order.
  std::vector<nlohmann::json> batch_ids;
};

namespace mcp {

// The body decoded as the server will read it, each coding giving at most
// `limit` bytes. Repeated Content-Encoding fields form one list in their
// order, so a coding in a second field cannot hide a tool call.
http_proxy::DecodedBody readable_body(const UpstreamRequest& request, const std::string& body,
                                      size_t limit);
// The `tools/call` messages of `text`: one message, or the elements of a
// batch (a JSON array) with the ids of all its elements.
ToolCalls find_tool_calls(const std::string& text);
// The refusal of a body that could not be read whole: the JSON-RPC denial
// when the part that was read names ids to answer, else 413 (over the
// limit) or 415.
HttpResponse unreadable_body_answer(const http_proxy::DecodedBody& readable);

}  // namespace mcp
}  // namespace korva
