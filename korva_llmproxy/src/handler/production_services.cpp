// The module's services as they run in the product.
#include <memory>
#include <optional>
#include <string>

#include "agent_identity/agent_identity.h"
#include "agent_identity/identity_context.h"
#include "handler/module_services.h"
#include "proxy/log_utils.h"
#include "proxy/proxy_connection.h"
#include "proxy/websocket/upgrade_hook.h"
#include "vex/module_log_sink.h"
#include "vex/vex_service.h"
#include "vexl2auth/vexl2auth.h"

namespace korva::handler {
namespace {

namespace asio = boost::asio;

class AgentIdentityLayer final : public IdentityLayer {
 public:
  std::optional<std::string> start(const ModulePolicy& policy) override {
    return agent_identity::start(handle_, policy.product_path, policy.agent_identity.watchkin,
                                 policy.agent_identity.rules_path, policy.inject_rules);
  }
  void stop() override { agent_identity::stop(handle_); }

 private:
  agent_identity::AgentIdentity handle_;
};

class ProductionServices final : public ModuleServices {
 public:
  // Calls that the proxy's connections had open (cancelled as its runtime
  // went) are done with before the host may unload the library.
  ~ProductionServices() override { vex::end_open_calls(); }

  void set_global_callback(std::shared_ptr<CallbackSlot> callback) override {
    log_utils::set_global_callback(std::move(callback));
    vex::install_module_log_sink();
  }
  void clear_global_callback() override { log_utils::set_global_callback(nullptr); }
  void init_identity_manager(const AgentIdentityConfig& config) override {
    agent_identity::offer_context(agent_identity::IdentityContext::from_config(config));
  }
  void start_vex_service(const AgentIdentityConfig& config) override {
    vex::start_service(config);
  }
  void stop_vex_service() override { vex::stop_service(); }
  void init_vexl2auth(const Vexl2AuthConfig& config, const std::string& product_path) override {
    vexl2auth::Vexl2Auth::init(config, product_path);
  }
  std::unique_ptr<IdentityLayer> new_identity_layer() override {
    return std::make_unique<AgentIdentityLayer>();
  }
  void follow_listener(const ModulePolicy& policy, uint16_t listen_port) override {
    agent_identity::follow_listener(policy, listen_port);
  }

  asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                         std::shared_ptr<const ProxyServices> services) override {
    co_await proxy_connection::serve(std::move(socket), std::move(services));
  }
};

}  // namespace

std::shared_ptr<ModuleServices> production_services() {
  // WebSocket upgrades on the proxy's HTTP/1.1 connections go to the tunnel.
  websocket::install_upgrade_handler();
  return std::make_shared<ProductionServices>();
}

}  // namespace korva::handler
