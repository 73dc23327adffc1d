// libFuzzer target: what the MCP check reads from a request body under a
// content coding, single messages and batches. The input's first byte picks
// how the rest is sent: as it is under a coding named by its first line, or
// compressed here (gzip, zlib deflate, gzip twice) so that decoding reaches
// the JSON-RPC reading. The check's answers must be well-formed.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/request_body.h"
#include "mcp/tool_call_http.h"
#include "support/Deflated.h"

namespace {

namespace http = boost::beast::http;
constexpr size_t kLimit = 4096;

// A JSON-RPC answer: a denial object, or an array of them (`count` of
// them, unless SIZE_MAX).
void check_denial(const korva::HttpResponse& answer, size_t count = SIZE_MAX) {
  const auto value = nlohmann::json::parse(answer.body(), nullptr, false);
  if (value.is_discarded() || answer.result_int() != 200) std::abort();
  if (!value.is_array()) {
    if (value["error"]["code"] != -32001) std::abort();
    return;
  }
  if (count != SIZE_MAX && value.size() != count) std::abort();
  for (const auto& denial : value) {
    if (denial["error"]["code"] != -32001) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string coding;
  std::string body;
  switch (mode) {
    case 0: {
      const size_t line = rest.find('\n');
      coding = rest.substr(0, line);
      body = line == std::string::npos ? "" : rest.substr(line + 1);
      break;
    }
    case 1: coding = "gzip", body = Deflated(rest, 16 + MAX_WBITS); break;
    case 2: coding = "deflate", body = Deflated(rest, MAX_WBITS); break;
    default:
      coding = "gzip, gzip";
      body = Deflated(Deflated(rest, 16 + MAX_WBITS), 16 + MAX_WBITS);
  }
  korva::UpstreamRequest request;
  request.message.method(http::verb::post);
  if (!coding.empty()) request.message.set(http::field::content_encoding, coding);

  const korva::http_proxy::DecodedBody readable = korva::mcp::readable_body(request, body, kLimit);
  if (readable.text.size() > std::max(kLimit, body.size())) std::abort();
  if (readable.outcome != korva::http_proxy::DecodeOutcome::kComplete) {
    const korva::HttpResponse answer = korva::mcp::unreadable_body_answer(readable);
    const unsigned status = answer.result_int();
    if (status == 200) check_denial(answer);
    else if (status != 413 && status != 415) std::abort();
    return 0;
  }
  // What was compressed here decodes back whole.
  if (mode != 0 && readable.text != rest) std::abort();
  const korva::ToolCalls found = korva::mcp::find_tool_calls(readable.text);
  for (const korva::McpMessage& call : found.calls) {
    if (!call.is_tools_call()) std::abort();
  }
  if (!found.batch && found.calls.size() > 1) std::abort();
  if (found.batch) {
    check_denial(korva::mcp::batch_denial_response(found.batch_ids), found.batch_ids.size());
  } else if (!found.calls.empty()) {
    check_denial(korva::mcp::insufficient_permission_response(found.calls[0].id));
  }
  return 0;
}
