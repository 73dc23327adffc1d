// What the MCP and LLM screenings ask of the rest of the module: the
// access-management service (tool ids and audits), the layer-2 permission
// gateway, the NAC flag that switches the permission check, and the agent
// behind a client address. One small interface each, so the screenings
// can be run over in-process fakes; process_services() reaches the real,
// process-wide ones.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "vex/agent_key.h"

namespace korva::vex {
class VexService;
}
namespace korva::vexl2auth {
class Vexl2Auth;
}

namespace korva::screening {

class AccessService {
 public:
  virtual ~AccessService() = default;
  // The server's id of the tool, or none (unknown tool, failed query).
  virtual boost::asio::awaitable<std::optional<uint32_t>> tool_id(std::string server_url,
                                                                  std::string tool_name) = 0;
  virtual boost::asio::awaitable<void> audit_tool_call(vex::AgentKey key, std::string server_url,
                                                       std::string tool_name, bool permitted) = 0;
  virtual boost::asio::awaitable<void> audit_llm_call(vex::AgentKey key, std::string llm,
                                                      std::string url, int64_t in_tokens,
                                                      int64_t out_tokens) = 0;
};

class PermissionGateway {
 public:
  virtual ~PermissionGateway() = default;
  // Blocking: one exchange with the gateway. True when it approved.
  virtual bool auth_request(uint16_t agent_type_id, uint16_t tool_id) = 0;
};

class ScreeningServices {
 public:
  virtual ~ScreeningServices() = default;
  // Null while the access-management service is not connected.
  virtual std::shared_ptr<AccessService> access() const = 0;
  // Null when the layer-2 binding is disabled or failed to load.
  virtual std::shared_ptr<PermissionGateway> gateway() const = 0;
  // The NAC flag is_l2auth last received from the access-management server.
  virtual bool is_l2auth() const = 0;
  // The agent behind the client end `client` of a proxied connection.
  virtual std::optional<vex::AgentIdentityInfo> identity_for(
      const std::optional<boost::asio::ip::tcp::endpoint>& client) const = 0;
};

// What both screenings run with.
struct Screening {
  std::shared_ptr<const ScreeningServices> services;
  // Runs the blocking permission requests, apart from the I/O threads.
  boost::asio::any_io_executor blocking;
  // The longest wait for one access-management call.
  std::chrono::milliseconds call_deadline{5000};
};

// The module's process-wide services (or what a test put in their place).
std::shared_ptr<const ScreeningServices> process_services();
// Tests only: replaces what process_services() gives; null restores it.
void set_process_services_for_testing(std::shared_ptr<const ScreeningServices> services);

// Adapters over the real service objects.
std::shared_ptr<AccessService> access_over(std::shared_ptr<vex::VexService> service);
std::shared_ptr<PermissionGateway> gateway_over(std::shared_ptr<vexl2auth::Vexl2Auth> binding);

}  // namespace korva::screening
