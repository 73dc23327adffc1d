// Stub of AgentActionAudit.AIAgentActionSyncService: one action, or a batch.
#pragma once

#include "agent_action_audit.pb.h"
#include "vex_client/src/clients/typed_call.h"

namespace vex_client::clients {

class AIAgentActionSyncServiceClient {
 public:
  explicit AIAgentActionSyncServiceClient(ChannelHandle channel) : channel_(std::move(channel)) {}

  boost::asio::awaitable<Result<AgentActionAudit::AiAgentActionEventRsp, grpc::Status>>
  ai_agent_action_sync_oper(AgentActionAudit::AiAgentActionEventReq request) {
    return TypedUnaryCall<AgentActionAudit::AiAgentActionEventRsp>(
        channel_, "/AgentActionAudit.AIAgentActionSyncService/AIAgentActionSyncOper", request);
  }

  boost::asio::awaitable<Result<AgentActionAudit::AiAgentActionEventRspBatch, grpc::Status>>
  ai_agent_sync_oper_batch(AgentActionAudit::AiAgentActionEventReqBatch request) {
    return TypedUnaryCall<AgentActionAudit::AiAgentActionEventRspBatch>(
        channel_, "/AgentActionAudit.AIAgentActionSyncService/AIAgentSyncOperBatch", request);
  }

 private:
  ChannelHandle channel_;
};

}  // namespace vex_client::clients
