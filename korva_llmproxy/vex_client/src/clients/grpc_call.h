// One gRPC call over the channel, awaited from a coroutine: the request is a
// single framed message, the response a sequence of messages and a final
// status. Calls run on gRPC's callback API, so a waiting call holds no
// thread; each result resumes the coroutine on its own executor.
//
// A call first checks that the channel can take a request: without a
// channel, or on one that is shut down, it ends at once with UNKNOWN (2)
// "Service was not ready: <why>" and sends nothing.
//
// The per-call limit covers the time until the response head arrives; the
// call is then cancelled and fails with DEADLINE_EXCEEDED. It is no gRPC
// deadline, which would travel as `grpc-timeout` and cut a long stream.
#pragma once

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "vex_client/src/clients/channel_handle.h"
#include "vex_client/src/lib/vex_result.h"

namespace vex_client::clients {

// A response message, or the end of the call with its final status.
struct CallEvent {
  std::optional<grpc::ByteBuffer> message;
  grpc::Status status;
};

class GrpcCall {
 public:
  // Starts a call of `method` ("/Package.Service/Call") carrying `request`.
  GrpcCall(const ChannelHandle& channel, const std::string& method, grpc::ByteBuffer request);
  // Cancels the call if it is still running.
  ~GrpcCall();
  GrpcCall(const GrpcCall&) = delete;
  GrpcCall& operator=(const GrpcCall&) = delete;

  // The next message in arrival order; after the last one, the final status
  // (translated by NormalizeStatus). One waiter at a time.
  boost::asio::awaitable<CallEvent> next();

 private:
  class Reactor;
  std::shared_ptr<Reactor> reactor_;
  // The status of a call the channel could not take.
  std::optional<grpc::Status> not_ready_;
};

// A unary call: exactly one response message, or the failure status. A call
// that ends with OK but no message fails with INTERNAL "Missing response
// message.".
boost::asio::awaitable<Result<grpc::ByteBuffer, grpc::Status>> UnaryCall(
    ChannelHandle channel, std::string method, grpc::ByteBuffer request);

// Cancels every call still running and returns once gRPC has run its last
// reaction to each (and the ended calls are dropped), so that no thread of
// gRPC enters this code afterwards: before the library that holds it is
// unloaded. Gives up after 30 seconds.
void CancelOpenCalls();

}  // namespace vex_client::clients
