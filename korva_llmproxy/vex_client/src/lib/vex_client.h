// The client of the access-management (vex) server: one plain-text HTTP/2
// gRPC channel, one operation per remote call. Each call makes a fresh stub
// over a copy of the channel; the client holds no lock and keeps no state
// between calls.
#pragma once

#include "vex_client/src/clients/channel_handle.h"
#include "vex_client/src/lib/vex_client_api.h"

namespace vex_client {

class VexClient : public VexClientApi {
 public:
  // Connects to `backend_url` ("host:port" means "http://host:port") and
  // waits until the channel is ready or reports its first failure. Calls
  // whose response head does not arrive within `request_timeout_seconds`
  // fail with DEADLINE_EXCEEDED. The first connect of the process installs
  // the console logger, unless the process installed a log sink already.
  static boost::asio::awaitable<VexResult<VexClient>> connect(std::string backend_url,
                                                              uint64_t request_timeout_seconds);

  Op<AgentInfoQuery::AgentInfoQueryResult> agent_info_query(
      AgentInfoQuery::AgentInfoQueryParam param) const override;
  Op<std::vector<ToolMappingQuery::McpToolMappingQueryResult>> mcp_tool_mapping_query(
      std::vector<std::string> server_urls) const override;
  Op<std::vector<AgentTypeQuery::AgentTypeIdQueryResult>> agent_type_id_query(
      std::vector<AgentTypeQuery::AgentTypeIdQueryParam> params) const override;
  Op<AgentActionAudit::AiAgentActionEventRsp> ai_agent_action_sync(
      AgentActionAudit::AiAgentDeviceInfo device_info, AgentAction action,
      uint64_t msg_id) const override;
  Op<std::vector<AgentActionAudit::AiAgentActionEventRsp>> ai_agent_action_sync_batch(
      AgentActionAudit::AiAgentDeviceInfo device_info, std::vector<AgentAction> actions,
      uint64_t msg_id) const override;
  Op<std::monostate> start_nac_auth_subscription() const override;

  // The address exactly as given to connect.
  const std::string& backend_url() const { return backend_url_; }
  uint64_t request_timeout_seconds() const { return request_timeout_seconds_; }

  // Tests only: the channel, to call a stub directly.
  const clients::ChannelHandle& channel_for_testing() const { return channel_; }

 private:
  VexClient(std::string backend_url, clients::ChannelHandle channel,
            uint64_t request_timeout_seconds);

  std::string backend_url_;
  clients::ChannelHandle channel_;
  uint64_t request_timeout_seconds_;
};

// Ends the threads that watch connections under way (each gives up within a
// second; its connect then fails) and joins them, so that none runs this
// code once the library that holds it is unloaded.
void end_connection_watches();

}  // namespace vex_client
