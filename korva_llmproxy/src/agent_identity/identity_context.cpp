#include "agent_identity/identity_context.h"

#include "agent_identity/current_user.h"
#include "platform/RuntimeFolders.h"

namespace korva::agent_identity {
namespace {

constexpr char kNoManager[] = "identity manager not available";

struct Cell {
  std::mutex mutex;
  std::optional<IdentityContext> context;  // written once
};

Cell& cell() {
  static Cell* made = new Cell;  // never destroyed: threads may use it at exit
  return *made;
}

}  // namespace

IdentityContext::IdentityContext(std::string user_name,
                                 std::unique_ptr<AiAgentIdentityManager> manager)
    : user_name_(std::move(user_name)), manager_(std::move(manager)) {}

// Without a configured folder the device key and the identity records would
// land in whatever folder the process was started from (the file system root
// under a service manager, a shared folder by hand); they go to the state
// folder instead.
std::string storage_dir_of(const AgentIdentityConfig& config) {
  return config.storage_dir.empty() ? RuntimeFolders::StateDir() + "/llmproxy/identity"
                                    : config.storage_dir;
}

IdentityContext IdentityContext::from_config(const AgentIdentityConfig& config) {
  return create(IdentityManagerConfig{config.backend_url, storage_dir_of(config), config.device_id,
                                      config.jwt_public_key_path,
                                      config.renew_before_expiry_seconds,
                                      config.request_timeout_seconds,
                                      config.skip_agent_registration});
}

IdentityContext IdentityContext::create(IdentityManagerConfig config) {
  auto made = AiAgentIdentityManager::create(std::move(config));
  auto* manager = std::get_if<std::unique_ptr<AiAgentIdentityManager>>(&made);
  return IdentityContext(current_user(), manager ? std::move(*manager) : nullptr);
}

IdentityContext IdentityContext::default_instance() {
  return from_config(AgentIdentityConfig());
}

void IdentityContext::backfill_device_id(const std::string& device_id) {
  if (manager_) manager_->backfill_device_id(device_id);
}

std::optional<std::string> IdentityContext::start_background_retry() {
  if (!manager_) return kNoManager;
  manager_->start_background_retry();
  return std::nullopt;
}

void IdentityContext::stop() {
  if (manager_) manager_->stop();
}

IdentityKind IdentityContext::resolve(const std::string& agent_type) {
  if (!manager_) return {};
  return manager_->get_identity(agent_type, user_name_);
}

std::optional<std::string> IdentityContext::on_agent_active(const std::string& agent_type) {
  if (!manager_) return kNoManager;
  manager_->on_agent_active(agent_type, user_name_);
  return std::nullopt;
}

std::optional<IdentityRecord> IdentityContext::cached_record(const std::string& agent_type) const {
  return manager_ ? manager_->cached_record(agent_type) : std::nullopt;
}

std::optional<uint16_t> IdentityContext::unverified_type_id(const std::string& agent_type) const {
  return manager_ ? manager_->unverified_type_id(agent_type) : std::nullopt;
}

std::optional<std::string> IdentityContext::unverified_device_id(
    const std::string& agent_type) const {
  return manager_ ? manager_->unverified_device_id(agent_type) : std::nullopt;
}

void offer_context(IdentityContext context) {
  {
    std::lock_guard<std::mutex> lock(cell().mutex);
    if (!cell().context) {
      cell().context.emplace(std::move(context));
      return;
    }
  }
  // Dropped outside the lock: stopping its manager may take a while.
}

LockedContext::LockedContext() : lock_(cell().mutex) {
  if (!cell().context) cell().context.emplace(IdentityContext::default_instance());
  context_ = &*cell().context;
}

}  // namespace korva::agent_identity
