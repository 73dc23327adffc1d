// Which process opened a connection the proxy accepted, as the driver
// remembers it from the redirect.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace korva::agent_identity {

// The original process of the redirected connection whose client end is
// `client` (sockaddr_in or sockaddr_in6); logs the outcome.
std::optional<uint32_t> get_pid_by_source(const sockaddr& client);

// "address:port", an IPv6 address in square brackets.
std::string endpoint_text(const sockaddr& address);

}  // namespace korva::agent_identity
