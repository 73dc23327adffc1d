#include "identity_manager.h"

#include <unistd.h>

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <limits>
#include <vector>

#include "jwt_claims.h"
#include "network_info.h"
#include "platform/ThreadName.h"
#include "vex_client/src/lib/log_facade.h"
#include "vex_client/src/lib/vex_client.h"

namespace korva::ai_agent_iden::identity_manager {

struct AiAgentIdentityManager::Tables {
  Tables(device_keypair::DeviceKeyPair keypair, jwt_store::JwtStore store)
      : keypair(std::move(keypair)), store(std::move(store)) {}

  // Both are fixed at creation.
  const device_keypair::DeviceKeyPair keypair;
  const jwt_store::JwtStore store;

  mutable std::mutex verified_mutex;
  std::map<std::string, IdentityRecord> verified;
  std::mutex queried_mutex;
  std::set<std::string> queried;
  mutable std::mutex unverified_mutex;
  std::map<std::string, UnverifiedIdentity> unverified;
  std::mutex bypass_mutex;
  std::set<std::string> bypass;
  std::mutex pending_mutex;
  std::map<std::string, std::string> pending;  // agent type -> user
  std::atomic<bool> backend_reachable{true};
};

namespace {

using vex_client::log::Level;
using Tables = AiAgentIdentityManager::Tables;

std::atomic<int64_t> g_retry_interval_ms{-1};

void log_line(Level level, const std::string& text) {
  vex_client::log::write(level, "ai_agent_iden::identity_manager", text);
}

// Standard error, and the log front, so that the line also reaches the
// module's log.
void stderr_line(const std::string& text, Level level = Level::Info) {
  std::cerr << text << '\n' << std::flush;
  log_line(level, text);
}

IdentityError from_client(const vex_client::VexClientError& error) {
  if (const auto* backend = error.as<vex_client::VexClientError::Backend>()) {
    return {IdentityError::Kind::kBackend, backend->msg, backend->code};
  }
  return {IdentityError::Kind::kGrpc, error.text()};
}

int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A record is current while it expires after now + the renewal margin; a
// margin that leaves the 64-bit range makes no record current.
bool is_current(const IdentityRecord& record, int64_t now, uint64_t renew) {
  int64_t threshold;
  if (renew > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      __builtin_add_overflow(now, static_cast<int64_t>(renew), &threshold)) {
    return false;
  }
  return record.expires_at > threshold;
}

// What every request tells the server about this machine.
struct LocalFacts {
  network_info::NetworkInfo network;
  std::string host;
};

IdentityResult<LocalFacts> local_facts() {
  auto network = network_info::get_network_info();
  if (auto* error = std::get_if<IdentityError>(&network)) return *error;
  return LocalFacts{std::get<network_info::NetworkInfo>(std::move(network)), host_name()};
}

AgentTypeQuery::AgentTypeIdQueryParam type_id_param(const IdentityManagerConfig& config,
                                                    const LocalFacts& facts,
                                                    const std::string& agent_type,
                                                    const std::string& user) {
  AgentTypeQuery::AgentTypeIdQueryParam param;
  param.set_device_id(config.device_id);
  param.set_host_name(facts.host);
  param.set_mac_address(facts.network.mac_address);
  param.set_ip_address(facts.network.local_ip);
  param.set_agent_type(agent_type);
  param.set_user_name(user);
  return param;
}

// A single-threaded runtime of one call sequence, run on the calling thread.
class CallRuntime {
 public:
  // Runs one coroutine to its end.
  template <typename Make>
  auto run(Make make) {
    using Result = typename decltype(make())::value_type;
    std::optional<Result> result;
    io_.restart();
    boost::asio::co_spawn(
        io_, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await make()); },
        boost::asio::detached);
    io_.run();
    return std::move(*result);
  }

 private:
  boost::asio::io_context io_{1};
};

using TypeIdResults = std::vector<AgentTypeQuery::AgentTypeIdQueryResult>;

// Connects and asks for the agent information, then on the same client for
// the type id.
struct RemoteRegistration {
  AgentInfoQuery::AgentInfoQueryResult info;
  TypeIdResults type_ids;
};

IdentityResult<RemoteRegistration> register_remotely(
    const IdentityManagerConfig& config, AgentInfoQuery::AgentInfoQueryParam info_param,
    AgentTypeQuery::AgentTypeIdQueryParam type_param) {
  try {
    CallRuntime runtime;
    auto connected = runtime.run([&] {
      return vex_client::VexClient::connect(config.backend_url, config.request_timeout_seconds);
    });
    if (!connected.ok()) {
      return IdentityError{IdentityError::Kind::kGrpc,
                           "failed to create VEX client: " + connected.error().text()};
    }
    const vex_client::VexClient& client = connected.value();
    auto info = runtime.run([&] { return client.agent_info_query(info_param); });
    if (!info.ok()) return from_client(info.error());
    std::vector<AgentTypeQuery::AgentTypeIdQueryParam> params{std::move(type_param)};
    auto type_ids = runtime.run([&] { return client.agent_type_id_query(params); });
    if (!type_ids.ok()) return from_client(type_ids.error());
    return RemoteRegistration{std::move(info.value()), std::move(type_ids.value())};
  } catch (const std::exception& e) {
    return IdentityError{IdentityError::Kind::kConfiguration,
                         std::string("asynchronous runtime failed: ") + e.what()};
  }
}

void report_type_ids(const TypeIdResults& results, const std::string& agent_type) {
  if (results.empty()) {
    stderr_line("WARNING: agent_type_id_query returned no results for agent type '" + agent_type +
                    "'",
                Level::Warn);
    return;
  }
  const auto& first = results.front();
  stderr_line("Agent type id query result for '" + agent_type +
              "': agent_type_id=" + std::to_string(first.agent_type_id()) +
              ", code=" + std::to_string(first.code()) + ", msg=" + first.msg());
  if (first.code() != 0) {
    stderr_line("WARNING: agent_type_id_query returned non-zero code=" +
                    std::to_string(first.code()) + ", msg='" + first.msg() +
                    "' for agent type '" + agent_type + "'",
                Level::Warn);
  }
}

// Registers the type for a token, stores and caches its record.
IdentityResult<std::string> register_agent(const IdentityManagerConfig& config, Tables& tables,
                                           const std::string& agent_type,
                                           const std::string& user) {
  stderr_line("Registering AI agent identity for agent type '" + agent_type + "', user '" + user +
              "'");
  auto facts = local_facts();
  if (auto* error = std::get_if<IdentityError>(&facts)) return *error;
  const LocalFacts& local = std::get<LocalFacts>(facts);

  AgentInfoQuery::AgentInfoQueryParam info_param;
  info_param.set_user_name(user);
  info_param.set_ip_address(local.network.local_ip);
  info_param.set_agent_type(agent_type);
  info_param.set_device_id(config.device_id);
  info_param.set_device_pub_key(tables.keypair.public_key_base64());
  info_param.set_mac_address(local.network.mac_address);

  auto remote = register_remotely(config, std::move(info_param),
                                  type_id_param(config, local, agent_type, user));
  if (auto* error = std::get_if<IdentityError>(&remote)) return *error;
  const RemoteRegistration& answer = std::get<RemoteRegistration>(remote);
  report_type_ids(answer.type_ids, agent_type);

  const std::string& token = answer.info.jwt_data();
  if (token.empty()) {
    return IdentityError{IdentityError::Kind::kBackend,
                         "agent_info_query returned empty jwt_data: " + answer.info.msg(),
                         static_cast<int32_t>(answer.info.code())};
  }
  auto decoded = jwt_claims::decode_claims(token);
  if (auto* error = std::get_if<IdentityError>(&decoded)) return *error;
  const JwtClaims& claims = std::get<JwtClaims>(decoded);
  const IdentityRecord record{token,           claims.exp,         claims.agentId,
                              claims.agentType, claims.agentTypeId, claims.deviceId,
                              claims.userName,  claims.devicePubKey};
  auto saved = tables.store.save_record(agent_type, record);
  if (auto* error = std::get_if<IdentityError>(&saved)) return *error;
  {
    std::lock_guard<std::mutex> lock(tables.verified_mutex);
    tables.verified[agent_type] = record;
  }
  {
    std::lock_guard<std::mutex> lock(tables.unverified_mutex);
    tables.unverified.erase(agent_type);
  }
  {
    std::lock_guard<std::mutex> lock(tables.bypass_mutex);
    tables.bypass.erase(agent_type);
  }
  stderr_line("Successfully registered AI agent identity for agent type '" + agent_type + "'");
  return token;
}

// The type's id: the first answer of code 0, when it lies in 0..65535.
std::optional<uint16_t> query_agent_type_id(const IdentityManagerConfig& config,
                                            const std::string& agent_type,
                                            const std::string& user) {
  auto facts = local_facts();
  if (std::holds_alternative<IdentityError>(facts)) return std::nullopt;
  std::vector<AgentTypeQuery::AgentTypeIdQueryParam> params{
      type_id_param(config, std::get<LocalFacts>(facts), agent_type, user)};
  try {
    CallRuntime runtime;
    auto connected = runtime.run([&] {
      return vex_client::VexClient::connect(config.backend_url, config.request_timeout_seconds);
    });
    if (!connected.ok()) return std::nullopt;
    const vex_client::VexClient& client = connected.value();
    auto results = runtime.run([&] { return client.agent_type_id_query(params); });
    if (!results.ok()) return std::nullopt;
    for (const auto& result : results.value()) {
      if (result.code() != 0) continue;
      if (result.agent_type_id() > 65535) return std::nullopt;
      return static_cast<uint16_t>(result.agent_type_id());
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void add_unverified(const IdentityManagerConfig& config, Tables& tables,
                    const std::string& agent_type, uint16_t id) {
  std::lock_guard<std::mutex> lock(tables.unverified_mutex);
  tables.unverified[agent_type] = UnverifiedIdentity{agent_type, config.device_id, id};
}

void add_bypass(Tables& tables, const std::string& agent_type) {
  std::lock_guard<std::mutex> lock(tables.bypass_mutex);
  tables.bypass.insert(agent_type);
}

void add_pending(Tables& tables, const std::string& agent_type, const std::string& user) {
  std::lock_guard<std::mutex> lock(tables.pending_mutex);
  tables.pending[agent_type] = user;
}

// One pass of the retry thread over the pending table.
void background_retry(const IdentityManagerConfig& config, Tables& tables) {
  std::map<std::string, std::string> pending;
  {
    std::lock_guard<std::mutex> lock(tables.pending_mutex);
    pending.swap(tables.pending);
  }
  if (pending.empty()) return;
  bool any_reached = false;
  std::vector<std::pair<std::string, std::string>> still_pending;
  auto resolve_id = [&](const std::string& agent_type, const std::string& user) {
    std::optional<uint16_t> id = query_agent_type_id(config, agent_type, user);
    if (id) {
      log_line(Level::Info, "Background retry: resolved unverified identity for agent type '" +
                                agent_type + "': agent_type_id=" + std::to_string(*id));
      add_unverified(config, tables, agent_type, *id);
    }
    return id.has_value();
  };
  for (const auto& [agent_type, user] : pending) {
    if (config.skip_agent_registration) {
      if (resolve_id(agent_type, user)) {
        any_reached = true;
      } else {
        log_line(Level::Warn, "Background retry: agent_type_id_query still failing for agent "
                              "type '" + agent_type + "', will retry");
        still_pending.emplace_back(agent_type, user);
      }
      continue;
    }
    auto registered = register_agent(config, tables, agent_type, user);
    const auto* error = std::get_if<IdentityError>(&registered);
    if (error == nullptr) {
      any_reached = true;
      log_line(Level::Info,
               "Background retry: registered identity for agent type '" + agent_type + "'");
    } else if (error->kind == IdentityError::Kind::kBackend) {
      any_reached = true;
      if (!resolve_id(agent_type, user)) {
        log_line(Level::Warn, "Background retry: agent_type_id_query failed for agent type '" +
                                  agent_type + "', bypassing");
        add_bypass(tables, agent_type);
      }
    } else {
      log_line(Level::Warn, "Background retry: VEX still unreachable for agent type '" +
                                agent_type + "' (" + error->display() + "), will retry");
      still_pending.emplace_back(agent_type, user);
    }
  }
  if (any_reached) tables.backend_reachable.store(true);
  for (const auto& [agent_type, user] : still_pending) add_pending(tables, agent_type, user);
}

}  // namespace

// The retry thread's stop flag, and the wait it cuts short.
struct AiAgentIdentityManager::RetryControl {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable wake;
};

std::chrono::milliseconds retry_interval(uint64_t request_timeout_seconds) {
  const int64_t forced = g_retry_interval_ms.load();
  if (forced >= 0) return std::chrono::milliseconds(forced);
  // Beyond any real wait; keeps the conversion to milliseconds from overflowing.
  constexpr uint64_t kLongest = uint64_t{1} << 40;
  return std::chrono::seconds(std::min(std::max<uint64_t>(request_timeout_seconds, 1), kLongest));
}

void set_retry_interval_for_testing(std::optional<std::chrono::milliseconds> interval) {
  g_retry_interval_ms = interval ? interval->count() : -1;
}

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

AiAgentIdentityManager::AiAgentIdentityManager(IdentityManagerConfig config, Clock clock,
                                               std::shared_ptr<Tables> tables)
    : config_(std::move(config)),
      clock_(clock ? std::move(clock) : Clock(system_now)),
      tables_(std::move(tables)) {}

AiAgentIdentityManager::~AiAgentIdentityManager() { stop(); }

IdentityResult<std::unique_ptr<AiAgentIdentityManager>> AiAgentIdentityManager::create(
    IdentityManagerConfig config, Clock clock) {
  std::error_code failed;
  std::filesystem::create_directories(config.storage_dir.empty() ? "." : config.storage_dir,
                                      failed);
  if (failed) return IdentityError{IdentityError::Kind::kIo, failed.message()};
  auto keypair = device_keypair::load_or_generate(config.storage_dir);
  if (auto* error = std::get_if<IdentityError>(&keypair)) return *error;
  jwt_store::JwtStore store(config.storage_dir);
  auto loaded = store.load_records();
  auto tables = std::make_shared<Tables>(
      std::get<device_keypair::DeviceKeyPair>(std::move(keypair)), std::move(store));
  if (auto* records = std::get_if<std::map<std::string, IdentityRecord>>(&loaded)) {
    tables->verified = std::move(*records);
  }
  stderr_line("AiAgentIdentityManager initialized with " +
              std::to_string(tables->verified.size()) + " cached identities");
  return std::unique_ptr<AiAgentIdentityManager>(
      new AiAgentIdentityManager(std::move(config), std::move(clock), std::move(tables)));
}

IdentityKind AiAgentIdentityManager::get_identity(const std::string& agent_type,
                                                  const std::string& user) {
  const int64_t now = clock_();
  Tables& tables = *tables_;
  {
    std::lock_guard<std::mutex> lock(tables.verified_mutex);
    auto cached = tables.verified.find(agent_type);
    if (cached != tables.verified.end() &&
        is_current(cached->second, now, config_.renew_before_expiry_seconds)) {
      return {IdentityKind::Kind::kVerified, 0};
    }
  }
  auto stored = tables.store.load_record(agent_type);
  if (auto* record = std::get_if<std::optional<IdentityRecord>>(&stored)) {
    if (*record && is_current(**record, now, config_.renew_before_expiry_seconds)) {
      std::lock_guard<std::mutex> lock(tables.verified_mutex);
      tables.verified[agent_type] = **record;
      return {IdentityKind::Kind::kVerified, 0};
    }
  }
  if (auto id = unverified_type_id(agent_type)) return {IdentityKind::Kind::kUnverified, *id};
  {
    std::lock_guard<std::mutex> lock(tables.bypass_mutex);
    if (tables.bypass.count(agent_type) != 0) return {};
  }
  {
    std::lock_guard<std::mutex> lock(tables.pending_mutex);
    if (tables.pending.count(agent_type) != 0) return {};
  }
  // Without an access-management server no type gets an identity, and
  // there is nothing to retry.
  if (config_.backend_url.empty()) return {};
  if (tables.backend_reachable.load()) return resolve_agent(agent_type, user);
  add_pending(tables, agent_type, user);
  log_line(Level::Warn, "VEX backend unreachable, bypassing agent type '" + agent_type +
                            "' and scheduling background retry");
  return {};
}

IdentityKind AiAgentIdentityManager::resolve_agent(const std::string& agent_type,
                                                   const std::string& user) {
  if (config_.skip_agent_registration) {
    log_line(Level::Warn, "skip_agent_registration enabled, skipping agent_info_query for agent "
                          "type '" + agent_type + "', resolving type id only");
    return resolve_unverified(agent_type, user);
  }
  auto registered = register_agent(config_, *tables_, agent_type, user);
  const auto* error = std::get_if<IdentityError>(&registered);
  if (error == nullptr) return {IdentityKind::Kind::kVerified, 0};
  if (error->kind == IdentityError::Kind::kBackend) {
    log_line(Level::Warn, "VEX refused to issue identity for agent type '" + agent_type +
                              "', falling back to agent_type_id_query");
    return resolve_unverified(agent_type, user);
  }
  log_line(Level::Warn, "VEX backend unreachable (" + error->display() +
                            "), bypassing agent type '" + agent_type +
                            "' and scheduling background retry");
  tables_->backend_reachable.store(false);
  add_pending(*tables_, agent_type, user);
  return {};
}

IdentityKind AiAgentIdentityManager::resolve_unverified(const std::string& agent_type,
                                                        const std::string& user) {
  std::optional<uint16_t> id = query_agent_type_id(config_, agent_type, user);
  if (!id) {
    log_line(Level::Warn, "agent_type_id_query failed for agent type '" + agent_type +
                              "', bypassing as regular app");
    add_bypass(*tables_, agent_type);
    return {};
  }
  log_line(Level::Info, "Resolved unverified identity for agent type '" + agent_type +
                            "': agent_type_id=" + std::to_string(*id));
  add_unverified(config_, *tables_, agent_type, *id);
  return {IdentityKind::Kind::kUnverified, *id};
}

void AiAgentIdentityManager::on_agent_active(const std::string& agent_type,
                                             const std::string& user) {
  Tables& tables = *tables_;
  {
    std::lock_guard<std::mutex> lock(tables.queried_mutex);
    if (!tables.queried.insert(agent_type).second) {
      log_line(Level::Debug, "Agent type id already queried for '" + agent_type + "', skipping");
      return;
    }
  }
  stderr_line("Active AI agent detected: agent_type='" + agent_type + "', user='" + user + "'");
  if (!tables.backend_reachable.load()) {
    add_pending(tables, agent_type, user);
    log_line(Level::Warn, "VEX backend unreachable, deferring agent type id query for '" +
                              agent_type + "' to background retry");
    return;
  }
  std::optional<uint16_t> id = query_agent_type_id(config_, agent_type, user);
  if (id) {
    log_line(Level::Info, "Agent type id query for '" + agent_type +
                              "': agent_type_id=" + std::to_string(*id));
    add_unverified(config_, tables, agent_type, *id);
  } else {
    log_line(Level::Warn,
             "Agent type id query failed for '" + agent_type + "', bypassing as regular app");
    add_bypass(tables, agent_type);
  }
}

void AiAgentIdentityManager::backfill_device_id(const std::string& device_id) {
  if (device_id.empty() || !config_.device_id.empty()) return;
  config_.device_id = device_id;
  log_line(Level::Info, "device_id backfilled from watchkin");
}

void AiAgentIdentityManager::start_background_retry() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (retry_thread_ || config_.backend_url.empty()) return;
  auto control = std::make_shared<RetryControl>();
  control_ = control;
  retry_thread_.emplace([config = config_, tables = tables_, control,
                         interval = retry_interval(config_.request_timeout_seconds)] {
    SetCurrentThreadName("identity-retry");
    while (!control->stop.load()) {
      {
        std::unique_lock<std::mutex> wait(control->mutex);
        control->wake.wait_for(wait, interval, [&] { return control->stop.load(); });
      }
      if (control->stop.load()) break;
      background_retry(config, *tables);
    }
  });
}

void AiAgentIdentityManager::stop() {
  std::optional<std::thread> thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (control_) {
      {
        std::lock_guard<std::mutex> wake(control_->mutex);
        control_->stop.store(true);
      }
      control_->wake.notify_all();
    }
    thread.swap(retry_thread_);
  }
  if (thread && thread->joinable()) thread->join();
}

std::optional<IdentityRecord> AiAgentIdentityManager::cached_record(
    const std::string& agent_type) const {
  std::lock_guard<std::mutex> lock(tables_->verified_mutex);
  auto found = tables_->verified.find(agent_type);
  if (found == tables_->verified.end()) return std::nullopt;
  return found->second;
}

std::optional<uint16_t> AiAgentIdentityManager::unverified_type_id(
    const std::string& agent_type) const {
  std::lock_guard<std::mutex> lock(tables_->unverified_mutex);
  auto found = tables_->unverified.find(agent_type);
  if (found == tables_->unverified.end()) return std::nullopt;
  return found->second.agent_type_id;
}

std::optional<std::string> AiAgentIdentityManager::unverified_device_id(
    const std::string& agent_type) const {
  std::lock_guard<std::mutex> lock(tables_->unverified_mutex);
  auto found = tables_->unverified.find(agent_type);
  if (found == tables_->unverified.end()) return std::nullopt;
  return found->second.device_id;
}

}  // namespace korva::ai_agent_iden::identity_manager
