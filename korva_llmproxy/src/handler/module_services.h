// The services the proxy module starts and stops, and the serving of one
// accepted proxy connection: one small interface, so tests can hand the
// module recording fakes. production_services() reaches the real ones.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "korva/callback_slot.h"
#include "module_defs/module_policy.h"
#include "proxy/proxy_connection.h"

namespace korva::handler {

// The AI-agent identity layer of one run: started once, stopped whether or
// not its start succeeded.
class IdentityLayer {
 public:
  virtual ~IdentityLayer() = default;
  // None on success, else the failure text.
  virtual std::optional<std::string> start(const ModulePolicy& policy) = 0;
  virtual void stop() = 0;
};

class ModuleServices {
 public:
  virtual ~ModuleServices() = default;

  // The callback of the connections' log functions, set on each start.
  virtual void set_global_callback(std::shared_ptr<CallbackSlot> callback) = 0;
  // Cleared when a run has stopped: the host behind it may be unloading
  // the library, and no later line may reach it.
  virtual void clear_global_callback() = 0;
  // The process-wide identity manager (first call wins).
  virtual void init_identity_manager(const AgentIdentityConfig& config) = 0;
  // The access-management client, connecting in the background.
  virtual void start_vex_service(const AgentIdentityConfig& config) = 0;
  // Ends its background connecting; no thread of it is left.
  virtual void stop_vex_service() = 0;
  // The layer-2 authorisation library.
  virtual void init_vexl2auth(const Vexl2AuthConfig& config, const std::string& product_path) = 0;
  // A new, idle identity layer.
  virtual std::unique_ptr<IdentityLayer> new_identity_layer() = 0;
  // The driver's redirect rules for the proxy listening on `listen_port`
  // (0: no listener). Called by the main control loop after each change of
  // its listener, in order.
  virtual void follow_listener(const ModulePolicy& policy, uint16_t listen_port) = 0;

  // Serves one accepted proxy connection to its end.
  virtual boost::asio::awaitable<void> serve_connection(
      boost::asio::ip::tcp::socket socket, std::shared_ptr<const ProxyServices> services) = 0;
};

std::shared_ptr<ModuleServices> production_services();

}  // namespace korva::handler
