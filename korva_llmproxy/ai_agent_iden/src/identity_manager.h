// Gives every AI-agent type an identity with the access-management server.
// A registration yields a token (verified), kept in the identity store and
// in memory; a refused registration falls back to the type's numeric id
// (unverified); when neither works the type is treated as a regular
// application. While the server cannot be reached, types wait in a pending
// table that a background thread retries.
//
// Every registration and type-id query runs on the calling thread with a
// runtime and a connection of its own. The tables are shared with the
// retry thread, each behind its own mutex, never held across a call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "device_keypair.h"
#include "identity_error.h"
#include "jwt_store.h"
#include "models.h"

namespace korva::ai_agent_iden::identity_manager {

struct IdentityManagerConfig {
  std::string backend_url;
  std::string storage_dir;
  std::string device_id;
  std::string jwt_public_key_path;  // held, read by nothing
  uint64_t renew_before_expiry_seconds = 3600;
  uint64_t request_timeout_seconds = 10;
  bool skip_agent_registration = false;
};

struct UnverifiedIdentity {
  std::string agent_type;
  std::string device_id;
  uint16_t agent_type_id = 0;
};

// Current time, UTC seconds since 1970.
using Clock = std::function<int64_t()>;

class AiAgentIdentityManager {
 public:
  // Creates the storage folder, loads or generates the device key pair and
  // loads the stored records into memory.
  static IdentityResult<std::unique_ptr<AiAgentIdentityManager>> create(
      IdentityManagerConfig config, Clock clock = {});

  ~AiAgentIdentityManager();  // stops the retry thread
  AiAgentIdentityManager(const AiAgentIdentityManager&) = delete;
  AiAgentIdentityManager& operator=(const AiAgentIdentityManager&) = delete;

  // What is known of `agent_type`, registering it when nothing is. Without a
  // backend_url (the access-management client is off) a type not known
  // already has no identity, and nothing is retried.
  IdentityKind get_identity(const std::string& agent_type, const std::string& user);
  // The first announcement of a type asks the server for its type id.
  void on_agent_active(const std::string& agent_type, const std::string& user);
  // Takes `device_id` when none is configured.
  void backfill_device_id(const std::string& device_id);

  // Starts the retry thread unless one is held or there is no backend_url;
  // `stop` ends and joins it.
  void start_background_retry();
  void stop();

  std::optional<IdentityRecord> cached_record(const std::string& agent_type) const;
  std::optional<uint16_t> unverified_type_id(const std::string& agent_type) const;
  std::optional<std::string> unverified_device_id(const std::string& agent_type) const;

  const IdentityManagerConfig& config() const { return config_; }

  // What the retry thread shares with the manager.
  struct Tables;
  struct RetryControl;

 private:
  AiAgentIdentityManager(IdentityManagerConfig config, Clock clock,
                         std::shared_ptr<Tables> tables);

  IdentityKind resolve_agent(const std::string& agent_type, const std::string& user);
  IdentityKind resolve_unverified(const std::string& agent_type, const std::string& user);

  IdentityManagerConfig config_;
  Clock clock_;
  std::shared_ptr<Tables> tables_;
  std::mutex thread_mutex_;
  std::shared_ptr<RetryControl> control_;  // of the thread held
  std::optional<std::thread> retry_thread_;
};

// The interval of the retry thread: max(request_timeout_seconds, 1) s.
std::chrono::milliseconds retry_interval(uint64_t request_timeout_seconds);

// Tests only: replaces the retry interval of threads started afterwards.
void set_retry_interval_for_testing(std::optional<std::chrono::milliseconds> interval);

// The machine's host name; "unknown" when it cannot be read.
std::string host_name();

}  // namespace korva::ai_agent_iden::identity_manager
