// Brings the statuses gRPC C++ reports for broken answers to the codes and
// texts the protocol publishes for them, and renders a status as text.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

namespace vex_client::clients {

// `head_arrived`: the response head came before the call ended.
grpc::Status NormalizeStatus(const grpc::Status& status, bool head_arrived);

// The statuses for an answer announced as compressed with `encoding`, and
// for a message sent with the compressed flag: only uncompressed answers
// are accepted.
grpc::Status UnsupportedEncodingStatus(const std::string& encoding);
grpc::Status CompressedMessageStatus();

// "status: <CodeName>, message: \"<text>\"", and the size of the details.
std::string StatusText(const grpc::Status& status);

}  // namespace vex_client::clients
