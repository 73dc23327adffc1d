#include "agent_identity/pid_by_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "proxy/log_utils.h"
#include "vundo_client/src/system.h"

namespace korva::agent_identity {

std::string endpoint_text(const sockaddr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

std::optional<uint32_t> get_pid_by_source(const sockaddr& client) {
  const std::optional<uint32_t> pid = vundo_client::system::get_pid_by_source(client);
  if (pid) {
    log_utils::info("[agent_identity] get_pid_by_source: resolved original process pid=" +
                    std::to_string(*pid) + " for client=" + endpoint_text(client));
  } else {
    log_utils::info(
        "[agent_identity] get_pid_by_source: failed to resolve original process for client=" +
        endpoint_text(client));
  }
  return pid;
}

}  // namespace korva::agent_identity
