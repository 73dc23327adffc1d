#include "vex_client/src/lib/vex_client_error.h"

namespace vex_client {
namespace {

struct TextOf {
  std::string operator()(const VexClientError::Io& e) const { return "IO error: " + e.text; }
  std::string operator()(const VexClientError::Grpc& e) const { return "gRPC error: " + e.text; }
  std::string operator()(const VexClientError::Backend& e) const {
    return "Backend returned error: code=" + std::to_string(e.code) + ", msg=" + e.msg;
  }
  std::string operator()(const VexClientError::ChannelCreation& e) const {
    return "Channel creation error: " + e.text;
  }
  std::string operator()(const VexClientError::ConnectionTimeout&) const {
    return "Connection timeout";
  }
  std::string operator()(const VexClientError::ServiceNotAvailable& e) const {
    return "Service not available: " + e.text;
  }
};

}  // namespace

std::string VexClientError::text() const { return std::visit(TextOf{}, kind_); }

}  // namespace vex_client
