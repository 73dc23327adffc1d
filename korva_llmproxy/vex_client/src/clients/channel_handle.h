// The connection every stub works over: a reference-counted gRPC channel
// (copies share one connection and its request queue) and the per-call limit
// on the wait for the response head.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <memory>

namespace vex_client::clients {

struct ChannelHandle {
  std::shared_ptr<grpc::Channel> channel;
  std::chrono::seconds head_limit{0};
};

}  // namespace vex_client::clients
