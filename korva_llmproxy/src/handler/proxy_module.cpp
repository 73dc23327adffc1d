#include "handler/proxy_module.h"

#include <utility>
#include <variant>

#include "handler/handler_log.h"
#include "handler/main_control_loop.h"
#include "handler/root_ca_response.h"
#include "korva/module_context.h"
#include "korva/utf8.h"
#include "proxy/korva_cert.h"
#include "proxy/korva_cert_provider.h"
#include "proxy/log_utils.h"

namespace korva::handler {
namespace {

std::string yes_no(bool value) { return value ? "true" : "false"; }

void apply_log_switches(const ModulePolicy& policy) {
  log_utils::set_log_flags(policy.logging.log_connections, policy.logging.log_requests,
                           policy.logging.log_responses);
}

}  // namespace

ProxyModule::ProxyModule(std::shared_ptr<ModuleServices> services)
    : services_(std::move(services)) {}

ProxyModule::~ProxyModule() = default;

void ProxyModule::log(const ModuleContext& context, const std::string& text,
                      int32_t level) const {
  handler::log(*context.callback, module_id_.get(), text, level);
}

ModulePolicy ProxyModule::read_policy(const ModuleContext& context,
                                      const std::string& text) const {
  std::optional<ModulePolicy> policy = ModulePolicy::read_json(text);
  if (policy) return std::move(*policy);
  if (!text.empty()) log(context, "Policy could not be read, using the default policy", kWarning);
  return ModulePolicy::defaults();
}

void ProxyModule::init(ModuleContext& context, const std::string& module_id,
                       const std::string& configuration) {
  module_id_.set(module_id);
  log(context, "Initializing module", kInfo);
  ModulePolicy policy = read_policy(context, configuration);
  apply_log_switches(policy);
  {
    std::lock_guard<std::mutex> lock(policy_mutex_);
    policy_ = std::move(policy);
  }
  log(context, "Module initialized successfully", kInfo);
}

ModulePolicy ProxyModule::current_policy() const {
  std::lock_guard<std::mutex> lock(policy_mutex_);
  return policy_ ? policy_->clone() : ModulePolicy::defaults();
}

void ProxyModule::start(ModuleContext& context) {
  log(context, "Module is running", kInfo);
  stop_run(context);

  std::variant<std::unique_ptr<Runtime>, std::string> created = Runtime::create();
  if (std::string* failure = std::get_if<std::string>(&created)) {
    log(context, "Failed to create runtime: " + *failure, kError);
    return;
  }
  std::unique_ptr<Runtime> runtime = std::move(std::get<std::unique_ptr<Runtime>>(created));

  ControlChannel channel = make_control_channel();
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    control_.emplace(std::move(channel.sender));
  }
  const std::shared_ptr<CallbackSlot> callback = context.callback;
  ModulePolicy policy = current_policy();
  const bool feature_on =
      policy.proxy.auto_start && enabled_.load(std::memory_order_relaxed);
  enabled_.store(feature_on, std::memory_order_relaxed);
  log(context, "Starting main control loop...", kInfo);

  log(context, "Init Root Ca", kInfo);
  auto provider = std::make_shared<KorvaCertProvider>(std::make_shared<ModuleContext>(callback));
  const IoResult<korva_cert::RootCa> root_ca = provider->init_root_ca();
  if (!root_ca.ok()) {
    log(context, "Failed to init CA certificate: " + root_ca.error().message, kError);
  }
  {
    std::lock_guard<std::mutex> lock(root_ca_retry_mutex_);
    root_ca_retry_ = std::make_unique<RootCaRetry>([provider, callback, id = module_id_.get()] {
      handler::log(*callback, id, "Asking for the root CA again", kInfo);
      provider->init_root_ca();
    });
  }

  log(context, "Starting AI agent identity manager...", kInfo);
  services_->set_global_callback(callback);
  services_->init_identity_manager(policy.agent_identity);
  services_->start_vex_service(policy.agent_identity);
  services_->init_vexl2auth(policy.vexl2auth, policy.product_path);
  std::unique_ptr<IdentityLayer> identity = services_->new_identity_layer();
  const std::optional<std::string> identity_failure = identity->start(policy);
  if (!identity_failure) {
    log(context, "AI agent identity manager started successfully", kInfo);
  } else {
    log(context, "Failed to start AI agent identity manager: " + *identity_failure, kError);
  }
  {
    std::lock_guard<std::mutex> lock(identity_mutex_);
    identity_ = std::move(identity);
  }

  auto leaf_cache = std::make_shared<LeafCache>(provider->clone_box(), runtime->blocking(),
                                                LeafCache::Limits{});
  {
    std::lock_guard<std::mutex> lock(leaf_cache_mutex_);
    leaf_cache_ = leaf_cache;
  }

  LoopInputs inputs;
  inputs.module_id = module_id_.get();
  inputs.policy = std::move(policy);
  inputs.leaf_cache = std::move(leaf_cache);
  inputs.callback = callback;
  inputs.control = std::move(channel.receiver);
  inputs.feature_on = feature_on;
  inputs.services = services_;
  inputs.runtime = runtime->io().get_executor();
  inputs.connection_executor = [connections = runtime.get()] {
    return connections->connection_executor();
  };
  inputs.handshake_executor = [handshakes = runtime.get()] {
    return handshakes->handshake_executor();
  };
  inputs.blocking = runtime->blocking();
  launch_main_control_loop(std::move(inputs));

  std::lock_guard<std::mutex> lock(runtime_mutex_);
  if (runtime_) runtime_->shutdown();
  runtime_ = std::move(runtime);
}

void ProxyModule::stop(ModuleContext& context) {
  log(context, "Module is shutting down", kInfo);
  stop_run(context);
  log(context, "Module shutdown completed", kInfo);
}

void ProxyModule::stop_run(const ModuleContext& context) {
  send_control(ControlCommand::kShutdown);

  std::unique_ptr<IdentityLayer> identity;
  {
    std::lock_guard<std::mutex> lock(identity_mutex_);
    identity = std::move(identity_);
  }
  if (identity) {
    log(context, "Stopping AI agent identity manager...", kInfo);
    // Its start-up retry runs this library's code: joined before the host
    // may unload the library.
    services_->stop_vex_service();
    identity->stop();
    identity.reset();
  }

  std::unique_ptr<RootCaRetry> root_ca_retry;
  {
    std::lock_guard<std::mutex> lock(root_ca_retry_mutex_);
    root_ca_retry = std::move(root_ca_retry_);
  }
  root_ca_retry.reset();  // joined: its request runs this library's code

  std::shared_ptr<LeafCache> leaf_cache;
  {
    std::lock_guard<std::mutex> lock(leaf_cache_mutex_);
    leaf_cache = std::move(leaf_cache_);
  }
  // Leaves still to be made are for connections the shutdown ends.
  if (leaf_cache) leaf_cache->close();

  std::lock_guard<std::mutex> lock(runtime_mutex_);
  if (runtime_) {
    log(context, "Waiting for runtime to shutdown", kInfo);
    runtime_->shutdown();
    runtime_.reset();
    services_->clear_global_callback();
  }
}

void ProxyModule::send_control(ControlCommand command) const {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (control_) control_->send(command);
}

void ProxyModule::on_command(ModuleContext& context, const std::string& source,
                             const std::string& name, std::string) {
  log(context, "Received command - Source: " + source + ", ID: " + name, kInfo);
}

void ProxyModule::on_event(ModuleContext& context, const std::string& target,
                           const std::string& name, std::string data) {
  log(context, "Received event - Target: " + target + ", ID: " + name, kInfo);
  if (name == korva_cert::kGenerateRootCaCommand) {
    const std::string root_pem = handle_root_ca_response(*context.callback, module_id_.get(), data);
    {
      std::lock_guard<std::mutex> lock(root_ca_retry_mutex_);
      if (root_ca_retry_ && root_pem.empty()) root_ca_retry_->failed();
      if (root_ca_retry_ && !root_pem.empty()) root_ca_retry_->succeeded();
    }
    std::lock_guard<std::mutex> lock(leaf_cache_mutex_);
    if (leaf_cache_ && !root_pem.empty()) leaf_cache_->root_ca_seen(root_pem);
  } else if (name == "PROXY_DISABLE" || name == "FEATURE_OFF") {
    log(context, "Received disable event", kInfo);
    send_control(ControlCommand::kDisable);
  } else if (name == "PROXY_ENABLE" || name == "FEATURE_ON") {
    log(context, "Received enable event", kInfo);
    send_control(ControlCommand::kEnable);
  }
}

void ProxyModule::on_policy(ModuleContext& context, const std::string& name, std::string data) {
  log(context, "Policy updated - ID: " + name, kInfo);
  const ModulePolicy policy = read_policy(context, to_utf8_lossy(data));
  {
    std::lock_guard<std::mutex> lock(policy_mutex_);
    policy_ = policy;
  }
  apply_log_switches(policy);
  log(context,
      "Policy applied - Port: " + std::to_string(policy.proxy.port_start) + "-" +
          std::to_string(policy.proxy.port_end) +
          ", Log: conn=" + yes_no(policy.logging.log_connections) +
          ", req=" + yes_no(policy.logging.log_requests) +
          ", res=" + yes_no(policy.logging.log_responses),
      kInfo);
}

std::shared_ptr<KorvaModule> create_module() {
  return std::make_shared<ProxyModule>(production_services());
}

}  // namespace korva::handler
