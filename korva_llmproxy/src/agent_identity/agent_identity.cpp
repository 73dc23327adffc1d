#include "agent_identity/agent_identity.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "agent_identity/driver_presence.h"
#include "agent_identity/driver_rules.h"
#include "agent_identity/identity_context.h"
#include "agent_identity/identity_lookups.h"
#include "agent_identity/watchkin.h"
#include "module_defs/module_file_lookup.h"
#include "platform/ThreadName.h"
#include "proxy/ascii_text.h"
#include "proxy/log_utils.h"
#include "vex_client/src/lib/nac_auth_flags.h"
#include "vundo_client/src/nic.h"

namespace korva::agent_identity {
namespace {

using ai_agent_iden::agent_tracker::ProcessStart;
namespace nic = vundo_client::nic;

std::string yes_no(bool value) { return value ? "true" : "false"; }

std::string settings_text(const nic::NicSettingsResult& result) {
  return "lso=" + yes_no(result.lso) + " (was " + yes_no(result.lso_before) +
         "), mtu=" + std::to_string(result.mtu) + " (was " + std::to_string(result.mtu_before) +
         ")";
}

void apply_nic_settings(const InjectRulesConfig& inject) {
  log_utils::info("[watchkin] Applying NIC settings: modify_nic_settings=true, apply_to_all_nic=" +
                  yes_no(inject.apply_to_all_nic) + ", lso=" + yes_no(inject.lso) +
                  ", mtu=" + std::to_string(inject.mtu));
  if (inject.apply_to_all_nic) {
    auto applied = nic::apply_nic_settings(inject.lso, inject.mtu);
    if (auto* error = std::get_if<nic::NicError>(&applied)) {
      log_utils::error("[watchkin] Failed to apply NIC settings to all NICs: " + error->text);
      return;
    }
    for (const auto& result : std::get<std::vector<nic::NicSettingsResult>>(applied)) {
      log_utils::info("[watchkin] NIC settings applied to adapter '" + result.name +
                      "': " + settings_text(result));
    }
    return;
  }
  auto applied = nic::apply_active_nic_settings(inject.lso, inject.mtu);
  if (auto* error = std::get_if<nic::NicError>(&applied)) {
    log_utils::error("[watchkin] Failed to apply NIC settings to active adapter: " + error->text);
    return;
  }
  const auto& result = std::get<nic::NicSettingsResult>(applied);
  log_utils::info("[watchkin] NIC settings applied to active adapter '" + result.name +
                  "': " + settings_text(result));
}

// Sends one rule list to the driver's system port, in its turn; `what`
// names the list in the log lines. False when the port was not there.
template <typename Send>
bool send_to_driver(const std::string& what, Send send) {
  std::lock_guard<std::mutex> turn(vundo_client::system::port_turns());
  auto connected = vundo_client::system::SystemPort::connect();
  auto* port = std::get_if<vundo_client::system::SystemPort>(&connected);
  if (port == nullptr) {
    log_utils::info("[watchkin] Failed to connect to vundo system port");
    return false;
  }
  if (auto failed = send(*port)) {
    log_utils::info("[watchkin] Failed to send " + what + ": " + *failed);
  } else {
    std::string sent = what;
    sent[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sent[0])));
    log_utils::info("[watchkin] " + sent + " sent to driver");
  }
  return true;
}

// The inject rules, while tagging is on.
void install_inject_rules(const InjectRulesConfig& inject) {
  send_to_driver("inject rules", [&](vundo_client::system::SystemPort& port) {
    return send_inject_rules(port, build_inject_rule_list(inject.rules));
  });
}

// The redirect rules last sent (or meant to be), sent again when the
// driver comes back, or connects after they found it missing.
struct LastRedirectRules {
  std::mutex mutex;
  std::optional<std::vector<RedirectRuleConfig>> rules;
  bool undelivered = false;
};
LastRedirectRules& last_redirect_rules() {
  static LastRedirectRules* last = new LastRedirectRules();
  return *last;
}

void send_redirect_rules_now(const std::vector<RedirectRuleConfig>& rules) {
  LastRedirectRules& last = last_redirect_rules();
  {
    std::lock_guard<std::mutex> lock(last.mutex);
    last.rules = rules;
  }
  const bool delivered =
      send_to_driver("redirect rules", [&](vundo_client::system::SystemPort& port) {
        return send_redirect_rules(port, build_redirect_rule_list(rules));
      });
  std::lock_guard<std::mutex> lock(last.mutex);
  last.undelivered = !delivered;
}

// Sends a connected driver what it must hold: the inject rules, and after
// a reconnect (`again`) the redirect rules and the running agents' records
// too; the redirect rules also when they found no driver. What was sent,
// for the log.
std::string send_state_to_driver(vundo_client::process::ProcessPort& port, AgentTracker& tracker,
                                 const InjectRulesConfig& inject, bool again) {
  std::string sent;
  std::optional<std::vector<RedirectRuleConfig>> redirect;
  {
    std::lock_guard<std::mutex> lock(last_redirect_rules().mutex);
    if (again || last_redirect_rules().undelivered) redirect = last_redirect_rules().rules;
  }
  if (redirect) {
    send_redirect_rules_now(*redirect);
    sent = "redirect rules, ";
  }
  if (inject.enabled && vex_client::is_ether_tag()) {
    install_inject_rules(inject);
    sent += "inject rules, ";
  }
  std::vector<vundo_client::ProcessRecord> records;
  if (!again) return sent + "no agent process records";
  for (const auto& marked : tracker.marked_processes()) {
    vundo_client::ProcessRecord record;
    record.process_id = static_cast<uint32_t>(marked.process_id);
    record.parent_process_id = static_cast<uint32_t>(marked.parent_process_id);
    record.flags = marked.decision.flags;
    record.tag_length = static_cast<uint32_t>(
        std::min<size_t>(marked.decision.tag_length, marked.decision.tag.size()));
    std::copy_n(marked.decision.tag.begin(), record.tag_length, record.tag.begin());
    records.push_back(record);
  }
  if (!records.empty()) {
    if (auto failed = port.send_records(records)) {
      log_utils::error("[watchkin] Failed to send the running agents' records to the driver: " +
                       failed->message());
    }
  }
  return sent + std::to_string(records.size()) + " agent process record(s)";
}

std::string tag_text(const std::array<uint8_t, 6>& tag) {
  std::string text;
  for (uint8_t byte : tag) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += hex;
  }
  return text;
}

}  // namespace

AgentIdentity::~AgentIdentity() { stop(*this); }

std::optional<std::string> start(AgentIdentity& state, const std::string& product_path,
                                 const std::string& watchkin_name, const std::string& rules_path,
                                 const InjectRulesConfig& inject_rules) {
  const std::string library_path = lookup_module_file(product_path, watchkin_name);
  log_utils::info("[watchkin] Attempting to load lib from: " + library_path);
  auto loaded = watchkin::load(library_path);
  if (auto* error = std::get_if<std::string>(&loaded)) {
    return "Failed to load watchkin.dll: " + *error;
  }
  const std::string rules = lookup_module_file(product_path, rules_path);
  log_utils::info("[watchkin] Attempting to load rules from: " + rules);
  std::optional<watchkin::Watchkin> monitor =
      watchkin::create(std::get<watchkin::WatchkinLibrary>(std::move(loaded)), rules);
  if (!monitor) return std::string("Failed to create watchkin handle");
  log_utils::info("[watchkin] Loaded version " + watchkin::version(*monitor) +
                  ", rules loaded: " + std::to_string(watchkin::rule_count(*monitor)));

  if (std::optional<std::string> device = watchkin::device_id(*monitor)) {
    log_utils::info("[watchkin] Device ID: " + *device);
    const std::string trimmed(ascii::trim_space(*device));
    if (!trimmed.empty()) LockedContext()->backfill_device_id(trimmed);
  }
  if (auto failed = LockedContext()->start_background_retry()) {
    log_utils::error("[vex] failed to start identity retry loop: " + *failed);
  }

  auto tracker =
      std::make_shared<AgentTracker>(std::make_unique<watchkin::Watchkin>(std::move(*monitor)));
  tracker->set_callbacks({resolve_identity, on_agent_active, cached_identity_record,
                          verified_agent_type_id, agent_start_refusal});
  tracker->set_inject_enabled(inject_rules.enabled);
  log_utils::info("[watchkin] inject_rules.enabled=" + yes_no(inject_rules.enabled));
  if (inject_rules.enabled && vex_client::is_ether_tag() && inject_rules.modify_nic_settings) {
    apply_nic_settings(inject_rules);
  }
  offer_tracker(tracker);

  // The driver may start after the module, or restart under it: the port
  // connects whenever it is there, and each connect gets the rules and the
  // running agents' records again.
  auto port = vundo_client::process::ProcessPort::reconnecting();
  auto presence = std::make_shared<DriverPresence>();
  vundo_client::process::LinkHandlers link;
  link.connected = [presence, tracker, inject_rules, port = port.get()] {
    const bool again = presence->ever_connected();
    presence->connected(send_state_to_driver(*port, *tracker, inject_rules, again));
  };
  link.lost = [presence](const vundo_client::PortError& error) {
    presence->lost(error.message());
  };
  link.refused = [presence](const vundo_client::PortError& error) {
    presence->refused(error.message());
  };
  port->start(
      [tracker](const vundo_client::ProcessCreateInfo& info) {
        return on_process_create(tracker, info);
      },
      [tracker](uint32_t process_id) { on_process_terminate(tracker, process_id); },
      std::move(link));

  tracker->start(std::chrono::seconds(2));
  if (state.keeper) state.keeper->detach();
  state.keeper.emplace([flag = state.stop_flag] {
    SetCurrentThreadName("agent-keeper");
    wait_for_stop(flag);
  });
  state.process_port = std::move(port);
  state.tracker = std::move(tracker);
  log_utils::info("[watchkin] Agent identity manager started");
  return std::nullopt;
}

void follow_listener(const ModulePolicy& policy, uint16_t listen_port) {
  const std::vector<RedirectRuleConfig> rules =
      rules_for_listener(policy.redirect_rules, policy.proxy, listen_port);
  send_redirect_rules_now(rules);
}

void stop(AgentIdentity& state) {
  state.stop_flag->set();
  std::optional<std::thread> keeper;
  keeper.swap(state.keeper);
  if (keeper && keeper->joinable()) keeper->join();
  if (state.tracker) state.tracker->stop();
  LockedContext()->stop();
  if (state.process_port) state.process_port->stop();
  state.tracker.reset();
  state.process_port.reset();
}

vundo_client::ProcessCreateReply on_process_create(const std::shared_ptr<AgentTracker>& tracker,
                                                   const vundo_client::ProcessCreateInfo& info) {
  const size_t slash = info.image_name.find_last_of("\\/");
  const std::string name =
      slash == std::string::npos ? info.image_name : info.image_name.substr(slash + 1);
  const auto decision = tracker->on_process_created(
      ProcessStart{name, info.image_name, info.command_line, info.process_id,
                   info.parent_process_id});
  if (decision.refused_type) {
    log_utils::warn("[watchkin] Process pid=" + std::to_string(info.process_id) +
                    " is named like AI agent type '" + *decision.refused_type +
                    "' but is treated as a regular program: " + decision.refusal);
  }
  if (decision.flags != 0) {
    char flags[9];
    std::snprintf(flags, sizeof flags, "%08X", decision.flags);
    log_utils::info("[watchkin] AI agent process pid=" + std::to_string(info.process_id) +
                    " flags=0x" + flags + " inject_size=" + std::to_string(decision.tag_length) +
                    " inject_data=[" + tag_text(decision.tag) + "]");
  }
  vundo_client::ProcessCreateReply reply;
  const size_t length = std::min<size_t>(decision.tag_length, decision.tag.size());
  std::copy_n(decision.tag.begin(), length, reply.tag.begin());
  reply.flags = decision.flags;
  reply.tag_length = static_cast<uint32_t>(length);
  return reply;
}

void on_process_terminate(const std::shared_ptr<AgentTracker>& tracker, uint32_t process_id) {
  tracker->on_process_terminated(process_id);
}

void wait_for_stop(const std::shared_ptr<StopFlag>& stop_flag) { stop_flag->wait(); }

}  // namespace korva::agent_identity
