// The process-wide identity context: the identity manager and the user the
// module runs as, behind one mutex that every operation holds for its whole
// duration (including the time the manager spends with the server). The
// first context offered, or the defaults when something asks first, stays
// for the life of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ai_agent_iden/src/identity_manager.h"
#include "module_defs/module_policy.h"

namespace korva::agent_identity {

using ai_agent_iden::IdentityKind;
using ai_agent_iden::IdentityRecord;
using ai_agent_iden::identity_manager::AiAgentIdentityManager;
using ai_agent_iden::identity_manager::IdentityManagerConfig;

class IdentityContext {
 public:
  static IdentityContext from_config(const AgentIdentityConfig& config);
  // Without a manager when it cannot be created (storage folder, key pair).
  static IdentityContext create(IdentityManagerConfig config);
  static IdentityContext default_instance();

  void backfill_device_id(const std::string& device_id);
  // None on success, else the error text.
  std::optional<std::string> start_background_retry();
  void stop();
  IdentityKind resolve(const std::string& agent_type);
  // None on success, else the error text.
  std::optional<std::string> on_agent_active(const std::string& agent_type);
  std::optional<IdentityRecord> cached_record(const std::string& agent_type) const;
  std::optional<uint16_t> unverified_type_id(const std::string& agent_type) const;
  std::optional<std::string> unverified_device_id(const std::string& agent_type) const;

  const std::string& user_name() const { return user_name_; }
  // Null without a manager.
  const AiAgentIdentityManager* manager() const { return manager_.get(); }

 private:
  IdentityContext(std::string user_name, std::unique_ptr<AiAgentIdentityManager> manager);

  std::string user_name_;
  std::unique_ptr<AiAgentIdentityManager> manager_;
};

// Fills the process-wide cell with `context` unless it is filled already;
// then `context` (and its manager) is dropped.
void offer_context(IdentityContext context);

// The process-wide context, held under its mutex while this lives; filled
// with the defaults when nothing was offered yet.
class LockedContext {
 public:
  LockedContext();
  IdentityContext* operator->() const { return context_; }
  IdentityContext& operator*() const { return *context_; }

 private:
  std::unique_lock<std::mutex> lock_;
  IdentityContext* context_;
};

}  // namespace korva::agent_identity
