#include "proxy/flow_data.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "json/json_string.h"
#include "korva/utf8.h"

namespace korva::flow_data {
namespace {

std::atomic<uint64_t> g_flow_counter{0};

// `"name":`, the name being plain ASCII.
void append_name(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void append_optional(std::string& out, const std::optional<uint64_t>& number) {
  out += number ? std::to_string(*number) : "null";
}

void append_headers(std::string& out, const HeaderMap& headers) {
  out += '{';
  for (auto header = headers.begin(); header != headers.end(); ++header) {
    if (header != headers.begin()) out += ',';
    append_json_string(out, header->first);
    out += ':';
    append_json_string(out, header->second);
  }
  out += '}';
}

// Tool calls and frames are few and small: nlohmann writes them.
template <typename Item>
void append_list(std::string& out, const std::vector<Item>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += nlohmann::ordered_json(items[i]).dump(-1, ' ', false,
                                                 nlohmann::ordered_json::error_handler_t::replace);
  }
  out += ']';
}

}  // namespace

std::string format_flow_id(uint64_t counter) {
  char text[32];
  std::snprintf(text, sizeof(text), "F%06llu", static_cast<unsigned long long>(counter));
  return text;
}

std::string next_flow_id() {
  return format_flow_id(g_flow_counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::string now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

Flow new_flow(std::string flow_id) {
  Flow flow;
  flow.flow_id = std::move(flow_id);
  flow.status = "passed";
  flow.timestamp = now_millis();
  flow.protocol = "HTTP";
  flow.http_version = "HTTP/1.1";
  return flow;
}

std::string truncate_body(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t keep = limit;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep) + "... [truncated " + std::to_string(text.size() - keep) + " bytes]";
}

std::string body_text(std::string_view body, size_t limit) {
  return body_text(body, body.size(), limit);
}

std::string owned_body_text(std::string body, uint64_t total, size_t limit) {
  if (total <= body.size() && body.size() <= limit && is_valid_utf8(body)) return body;
  return body_text(std::string_view(body), total, limit);
}

std::string body_text(std::string_view body, uint64_t total, size_t limit) {
  const bool whole = total <= body.size();
  const size_t converted = utf8_lossy_size(body);
  // Well-formed text is shown as it is: no second pass over it.
  if (whole && converted <= limit) {
    return converted == body.size() ? std::string(body) : to_utf8_lossy(body);
  }
  // Only the part shown is converted: the body may be tens of MiB. A byte
  // converts to one byte or more and a sequence is at most four long, so
  // the first limit + 4 bytes give the text's first limit + 1 bytes as the
  // whole body would.
  const size_t head = limit >= body.size() ? body.size() : std::min(body.size(), limit + 4);
  std::string text = to_utf8_lossy(body.substr(0, head));
  size_t keep = std::min(limit, text.size());
  while (keep > 0 && keep < text.size() &&
         (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  const uint64_t cut = converted - keep + (whole ? 0 : total - body.size());
  text.resize(keep);
  return text + "... [truncated " + std::to_string(cut) + " bytes]";
}

void append_dashboard_json(std::string& out, const Flow& flow) {
  // The members in the order of to_json (flow_data.h).
  out += '{';
  append_name(out, "flow_id");
  append_json_string(out, flow.flow_id);
  out += ',';
  append_name(out, "status");
  append_json_string(out, flow.status);
  out += ',';
  append_name(out, "timestamp");
  append_json_string(out, flow.timestamp);
  out += ',';
  append_name(out, "host");
  append_json_string(out, flow.host);
  out += ',';
  append_name(out, "protocol");
  append_json_string(out, flow.protocol);
  out += ',';
  append_name(out, "http_version");
  append_json_string(out, flow.http_version);
  out += ',';
  append_name(out, "model");
  append_optional(out, flow.model);
  out += ',';
  append_name(out, "input_tokens");
  append_optional(out, flow.input_tokens);
  out += ',';
  append_name(out, "output_tokens");
  append_optional(out, flow.output_tokens);
  out += ',';
  append_name(out, "user_agent");
  append_json_string(out, flow.user_agent);
  out += ',';
  append_name(out, "request_headers");
  append_headers(out, flow.request_headers);
  out += ',';
  append_name(out, "response_headers");
  append_headers(out, flow.response_headers);
  out += ',';
  append_name(out, "request_method");
  append_json_string(out, flow.request_method);
  out += ',';
  append_name(out, "request_url");
  append_json_string(out, flow.request_url);
  out += ',';
  append_name(out, "response_status");
  out += std::to_string(flow.response_status);
  out += ',';
  append_name(out, "raw_request");
  append_json_string(out, flow.raw_request);
  out += ',';
  append_name(out, "raw_response");
  append_json_string(out, flow.raw_response);
  out += ',';
  append_name(out, "tool_calls");
  append_list(out, flow.tool_calls);
  out += ',';
  append_name(out, "ws_messages");
  append_list(out, flow.ws_messages);
  if (flow.error) {
    out += ',';
    append_name(out, "error");
    out += '{';
    append_name(out, "kind");
    append_json_string(out, flow.error->kind);
    out += ',';
    append_name(out, "text");
    append_json_string(out, flow.error->text);
    out += '}';
  }
  out += '}';
}

}  // namespace korva::flow_data
