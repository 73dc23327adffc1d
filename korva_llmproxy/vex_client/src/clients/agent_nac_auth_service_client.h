// Stub of AgentNacAuth.AgentNacAuthService.
#pragma once

#include <google/protobuf/empty.pb.h>

#include "agent_nac_auth.pb.h"
#include "vex_client/src/clients/typed_call.h"

namespace vex_client::clients {

class AgentNacAuthServiceClient {
 public:
  explicit AgentNacAuthServiceClient(ChannelHandle channel) : channel_(std::move(channel)) {}

  MessageStream<AgentNacAuth::AgentNacAuthRsp> agent_nac_auth_notify(
      const google::protobuf::Empty& request) {
    return {channel_, "/AgentNacAuth.AgentNacAuthService/AgentNacAuthNotify", request};
  }

 private:
  ChannelHandle channel_;
};

}  // namespace vex_client::clients
