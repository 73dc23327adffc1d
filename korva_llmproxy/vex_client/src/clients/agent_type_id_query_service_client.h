// Stub of AgentTypeQuery.AgentTypeIdQueryService.
#pragma once

#include "agent_type_query.pb.h"
#include "vex_client/src/clients/typed_call.h"

namespace vex_client::clients {

class AgentTypeIdQueryServiceClient {
 public:
  explicit AgentTypeIdQueryServiceClient(ChannelHandle channel) : channel_(std::move(channel)) {}

  boost::asio::awaitable<Result<AgentTypeQuery::AgentTypeIdQueryRsp, grpc::Status>>
  agent_type_id_query_oper(AgentTypeQuery::AgentTypeIdQueryReq request) {
    return TypedUnaryCall<AgentTypeQuery::AgentTypeIdQueryRsp>(
        channel_, "/AgentTypeQuery.AgentTypeIdQueryService/AgentTypeIdQueryOper", request);
  }

 private:
  ChannelHandle channel_;
};

}  // namespace vex_client::clients
