// Protocol-buffer messages over GrpcCall: a unary call with its response
// type, and a server stream of one message type. A response that does not
// decode fails the call with INTERNAL and the decoding error's text, field
// path and cause (decode_error.h).
#pragma once

#include <google/protobuf/message.h>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "vex_client/src/clients/grpc_call.h"

namespace vex_client::clients {

grpc::ByteBuffer ToByteBuffer(const google::protobuf::Message& message);
// Parses `buffer` into `message`; on failure the status to end the call with.
std::optional<grpc::Status> ParseByteBuffer(const grpc::ByteBuffer& buffer,
                                            google::protobuf::Message& message);

template <typename Response, typename Request>
boost::asio::awaitable<Result<Response, grpc::Status>> TypedUnaryCall(ChannelHandle channel,
                                                                      std::string method,
                                                                      Request request) {
  auto answer = co_await UnaryCall(channel, method, ToByteBuffer(request));
  if (!answer) co_return answer.error();
  Response response;
  if (auto failure = ParseByteBuffer(answer.value(), response)) co_return *failure;
  co_return response;
}

// The messages of a server-streaming call, in arrival order.
template <typename Message>
class MessageStream {
 public:
  MessageStream(const ChannelHandle& channel, const std::string& method,
                const google::protobuf::Message& request)
      : call_(std::make_unique<GrpcCall>(channel, method, ToByteBuffer(request))) {}

  // The next message; nullopt when the server ended the call with OK; the
  // status when it failed. A message that does not decode fails the stream.
  boost::asio::awaitable<Result<std::optional<Message>, grpc::Status>> next() {
    CallEvent event = co_await call_->next();
    if (!event.message) {
      if (!event.status.ok()) co_return event.status;
      co_return std::optional<Message>();
    }
    Message message;
    if (auto failure = ParseByteBuffer(*event.message, message)) {
      call_.reset();  // cancels the call
      co_return *failure;
    }
    co_return std::optional<Message>(std::move(message));
  }

 private:
  std::unique_ptr<GrpcCall> call_;
};

}  // namespace vex_client::clients
