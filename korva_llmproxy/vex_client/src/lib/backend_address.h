// The server address of the configuration as a gRPC target: "http://" is
// put in front of a text without "://", the result must parse as a URI, and
// the target is its host and port.
#pragma once

#include <string>
#include <string_view>

#include "vex_client/src/lib/vex_result.h"

namespace vex_client {

struct BackendAddress {
  std::string scheme;  // lower case
  std::string host;    // an IPv6 address keeps its brackets
  std::string port;    // the scheme's default when the URL names none

  std::string target() const { return host + ":" + port; }
};

// The address, or the reason the URL is no URI.
Result<BackendAddress, std::string> ParseBackendUrl(std::string_view backend_url);

}  // namespace vex_client
