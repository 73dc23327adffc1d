#include "proxy/flow_data.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "korva/utf8.h"

namespace korva::flow_data {
namespace {

std::atomic<uint64_t> g_flow_counter{0};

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

std::string truncate_body(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t keep = limit;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep) + "... [truncated " + std::to_string(text.size() - keep) + " bytes]";
}

std::string body_text(std::string_view body, size_t limit) {
  return truncate_body(to_utf8_lossy(body), limit);
}

}  // namespace korva::flow_data
