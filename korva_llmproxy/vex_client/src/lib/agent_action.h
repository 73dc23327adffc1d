// One audited action as the service wrapper describes it; the audit uploads
// turn it into an AiAgentActionEvent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vex_client {

struct AgentAction {
  std::optional<int64_t> in_tokens;
  std::optional<int64_t> out_tokens;
  std::optional<std::string> server;  // MCP server URL
  std::optional<std::string> tool;    // MCP tool name
  std::optional<int32_t> result;      // 1 permitted, 2 refused
  std::optional<std::string> status;
  std::optional<int32_t> status_code;
  std::optional<std::string> llm;
  std::optional<std::string> url;
  // UTC; the current time when absent.
  std::optional<std::chrono::system_clock::time_point> timestamp;
  int32_t event_type = 0;
};

}  // namespace vex_client
