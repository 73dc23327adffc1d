#include "vex_client/src/clients/typed_call.h"

#include <google/protobuf/descriptor.h>

#include "vex_client/src/clients/decode_error.h"

namespace vex_client::clients {

grpc::ByteBuffer ToByteBuffer(const google::protobuf::Message& message) {
  grpc::Slice slice(message.SerializeAsString());
  return grpc::ByteBuffer(&slice, 1);
}

std::optional<grpc::Status> ParseByteBuffer(const grpc::ByteBuffer& buffer,
                                            google::protobuf::Message& message) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (buffer.Dump(&slices).ok()) {
    for (const grpc::Slice& slice : slices) {
      bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    }
  }
  if (auto error = DecodeError(*message.GetDescriptor(), bytes)) {
    return grpc::Status(grpc::StatusCode::INTERNAL, *error);
  }
  if (message.ParseFromString(bytes)) return std::nullopt;
  return grpc::Status(grpc::StatusCode::INTERNAL,
                      "failed to decode Protobuf message: " + message.GetDescriptor()->name());
}

}  // namespace vex_client::clients
