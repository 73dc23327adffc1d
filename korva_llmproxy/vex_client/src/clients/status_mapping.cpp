#include "vex_client/src/clients/status_mapping.h"

#include <regex>

namespace vex_client::clients {
namespace {

using grpc::Status;
using grpc::StatusCode;

std::smatch Match(const std::string& text, const char* pattern) {
  std::smatch match;
  std::regex_match(text, match, std::regex(pattern));
  return match;
}

}  // namespace

Status NormalizeStatus(const Status& status, bool head_arrived) {
  const std::string& message = status.error_message();
  switch (status.error_code()) {
    case StatusCode::RESOURCE_EXHAUSTED:
      if (auto m = Match(message, R"(Received message larger than max \((\d+) vs\. (\d+)\))");
          !m.empty()) {
        return Status(StatusCode::OUT_OF_RANGE,
                      "Error, decoded message length too large: found " + m[1].str() +
                          " bytes, the limit is: " + m[2].str() + " bytes");
      }
      break;
    case StatusCode::UNKNOWN:
      // A 200 response that ended without trailers: an ordinary end.
      if (head_arrived && message == "Stream removed") return Status::OK;
      [[fallthrough]];
    default:
      // A head without grpc-status: the code follows the HTTP status.
      if (auto m = Match(message, R"(Received http2 header with status: (\d+))"); !m.empty()) {
        return Status(status.error_code(),
                      "grpc-status header missing, mapped from HTTP status code " + m[1].str());
      }
      break;
  }
  return status;
}

Status UnsupportedEncodingStatus(const std::string& encoding) {
  return Status(StatusCode::UNIMPLEMENTED,
                "Content is compressed with `" + encoding + "` which isn't supported");
}

Status CompressedMessageStatus() {
  return Status(StatusCode::INTERNAL,
                "Compressed message received, but compression is not supported");
}

std::string StatusText(const Status& status) {
  static const char* const kNames[] = {
      "Ok",         "Cancelled",         "Unknown",       "InvalidArgument",
      "DeadlineExceeded", "NotFound",    "AlreadyExists", "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
      "Unimplemented", "Internal",       "Unavailable",   "DataLoss",
      "Unauthenticated"};
  int code = static_cast<int>(status.error_code());
  std::string name = code >= 0 && code <= 16 ? kNames[code] : "Code(" + std::to_string(code) + ")";
  std::string text = "status: " + name + ", message: \"" + status.error_message() + "\"";
  if (!status.error_details().empty()) {
    text += ", details: " + std::to_string(status.error_details().size()) + " bytes";
  }
  return text;
}

}  // namespace vex_client::clients
