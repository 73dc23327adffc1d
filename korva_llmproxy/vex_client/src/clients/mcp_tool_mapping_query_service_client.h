// Stub of ToolMappingQuery.McpToolMappingQueryService.
#pragma once

#include "tool_mapping_query.pb.h"
#include "vex_client/src/clients/typed_call.h"

namespace vex_client::clients {

class McpToolMappingQueryServiceClient {
 public:
  explicit McpToolMappingQueryServiceClient(ChannelHandle channel) : channel_(std::move(channel)) {}

  boost::asio::awaitable<Result<ToolMappingQuery::McpToolMappingQueryRsp, grpc::Status>>
  mcp_tool_mapping_query_oper(ToolMappingQuery::McpToolMappingQueryReq request) {
    return TypedUnaryCall<ToolMappingQuery::McpToolMappingQueryRsp>(
        channel_, "/ToolMappingQuery.McpToolMappingQueryService/McpToolMappingQueryOper", request);
  }

 private:
  ChannelHandle channel_;
};

}  // namespace vex_client::clients
