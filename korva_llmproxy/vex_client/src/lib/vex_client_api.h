// The client interface the access-management service wrapper holds its
// client through. Every operation is a coroutine on the caller's runtime and
// may run at the same time as the others.
#pragma once

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "agent_action_audit.pb.h"
#include "agent_info_query.pb.h"
#include "agent_type_query.pb.h"
#include "tool_mapping_query.pb.h"
#include "vex_client/src/lib/agent_action.h"
#include "vex_client/src/lib/vex_client_error.h"

namespace vex_client {

class VexClientApi {
 public:
  template <typename T>
  using Op = boost::asio::awaitable<VexResult<T>>;

  virtual ~VexClientApi() = default;

  // The first result, only when its code is 0.
  virtual Op<AgentInfoQuery::AgentInfoQueryResult> agent_info_query(
      AgentInfoQuery::AgentInfoQueryParam param) const = 0;
  // The results as received, whatever their codes.
  virtual Op<std::vector<ToolMappingQuery::McpToolMappingQueryResult>> mcp_tool_mapping_query(
      std::vector<std::string> server_urls) const = 0;
  virtual Op<std::vector<AgentTypeQuery::AgentTypeIdQueryResult>> agent_type_id_query(
      std::vector<AgentTypeQuery::AgentTypeIdQueryParam> params) const = 0;
  virtual Op<AgentActionAudit::AiAgentActionEventRsp> ai_agent_action_sync(
      AgentActionAudit::AiAgentDeviceInfo device_info, AgentAction action,
      uint64_t msg_id) const = 0;
  virtual Op<std::vector<AgentActionAudit::AiAgentActionEventRsp>> ai_agent_action_sync_batch(
      AgentActionAudit::AiAgentDeviceInfo device_info, std::vector<AgentAction> actions,
      uint64_t msg_id) const = 0;
  // Starts the notification subscription on the caller's runtime; never fails.
  virtual Op<std::monostate> start_nac_auth_subscription() const = 0;
};

}  // namespace vex_client
