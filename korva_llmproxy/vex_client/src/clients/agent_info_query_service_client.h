// Stub of AgentInfoQuery.AgentInfoQueryService.
#pragma once

#include "agent_info_query.pb.h"
#include "vex_client/src/clients/typed_call.h"

namespace vex_client::clients {

class AgentInfoQueryServiceClient {
 public:
  explicit AgentInfoQueryServiceClient(ChannelHandle channel) : channel_(std::move(channel)) {}

  boost::asio::awaitable<Result<AgentInfoQuery::AgentInfoQueryRsp, grpc::Status>>
  agent_info_query_oper(AgentInfoQuery::AgentInfoQueryReq request) {
    return TypedUnaryCall<AgentInfoQuery::AgentInfoQueryRsp>(
        channel_, "/AgentInfoQuery.AgentInfoQueryService/AgentInfoQueryOper", request);
  }

 private:
  ChannelHandle channel_;
};

}  // namespace vex_client::clients
