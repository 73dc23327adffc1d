#include "module_defs/module_policy.h"

#include <limits>
#include <optional>

#include "json/json_text.h"

namespace korva {
namespace {

using json = nlohmann::json;

// Any error of the document; it falls back to the defaults whole.
struct PolicyError {};

// The fields of each record, in declaration order, by key.
template <typename F>
void fields(F&& f, HandAimedConfig& r) {
  f("enabled", r.enabled);
  f("uids", r.uids);
}
template <typename F>
void fields(F&& f, ProxyConfig& r) {
  f("port_start", r.port_start);
  f("port_end", r.port_end);
  f("bind_address", r.bind_address);
  f("auto_start", r.auto_start);
  f("vundo_loopback", r.vundo_loopback);
  f("max_connections", r.max_connections);
  f("max_connections_uid_share", r.max_connections_uid_share);
  f("connection_timeout", r.connection_timeout);
  f("idle_timeout", r.idle_timeout);
  f("max_decoded_body", r.max_decoded_body);
  f("hand_aimed", r.hand_aimed);
  f("local_destinations", r.local_destinations);
}
template <typename F>
void fields(F&& f, LoggingConfig& r) {
  f("level", r.level);
  f("log_connections", r.log_connections);
  f("log_requests", r.log_requests);
  f("log_responses", r.log_responses);
  f("masked_headers", r.masked_headers);
}
template <typename F>
void fields(F&& f, InstanceConfig& r) {
  f("url", r.url);
  f("upstream_timeout", r.upstream_timeout);
}
template <typename F>
void fields(F&& f, DashboardConfig& r) {
  f("enabled", r.enabled);
  f("port", r.port);
  f("max_flows", r.max_flows);
  f("max_body_size", r.max_body_size);
  f("flows_dir", r.flows_dir);
  f("max_saved_files", r.max_saved_files);
  f("max_saved_bytes", r.max_saved_bytes);
}
template <typename F>
void fields(F&& f, AgentIdentityConfig& r) {
  f("watchkin", r.watchkin);
  f("rules_path", r.rules_path);
  f("backend_url", r.backend_url);
  f("storage_dir", r.storage_dir);
  f("device_id", r.device_id);
  f("renew_before_expiry_seconds", r.renew_before_expiry_seconds);
  f("request_timeout_seconds", r.request_timeout_seconds);
  f("jwt_public_key_path", r.jwt_public_key_path);
  f("skip_agent_registration", r.skip_agent_registration);
  f("token_hosts", r.token_hosts);
}
template <typename F>
void fields(F&& f, Vexl2AuthConfig& r) {
  f("dll_name", r.dll_name);
  f("enabled", r.enabled);
  f("src_port", r.src_port);
  f("server_ip", r.server_ip);
  f("dst_port", r.dst_port);
  f("auth_vundo_init", r.auth_vundo_init);
}
template <typename F>
void fields(F&& f, VexConfig& r) {
  f("call_deadline_ms", r.call_deadline_ms);
}
template <typename F>
void fields(F&& f, RedirectRuleConfig& r) {
  f("origin_address", r.origin_address);
  f("origin_port", r.origin_port);
  f("redirect_port", r.redirect_port);
}
template <typename F>
void fields(F&& f, InjectRuleConfig& r) {
  f("ip", r.ip);
  f("port", r.port);
}
template <typename F>
void fields(F&& f, InjectRulesConfig& r) {
  f("enabled", r.enabled);
  f("modify_nic_settings", r.modify_nic_settings);
  f("apply_to_all_nic", r.apply_to_all_nic);
  f("lso", r.lso);
  f("mtu", r.mtu);
  f("rules", r.rules);
}
template <typename F>
void fields(F&& f, ModulePolicy& r) {
  f("proxy", r.proxy);
  f("logging", r.logging);
  f("instance", r.instance);
  f("dashboard", r.dashboard);
  f("product_path", r.product_path);
  f("agent_identity", r.agent_identity);
  f("vexl2auth", r.vexl2auth);
  f("vex", r.vex);
  f("redirect_rules", r.redirect_rules);
  f("inject_rules", r.inject_rules);
}

// Values by type. A null, and the discarded value of a repeated key, fit
// no type.
void read(const json& v, bool& out) {
  if (!v.is_boolean()) throw PolicyError{};
  out = v.get<bool>();
}
void read(const json& v, std::string& out) {
  if (!v.is_string()) throw PolicyError{};
  out = v.get<std::string>();
}
// Only integers without sign, fraction or exponent: the parser gives
// negative integers, fractions, exponents and overflows other kinds.
template <typename T>
void read_unsigned(const json& v, T& out) {
  if (!v.is_number_unsigned()) throw PolicyError{};
  const uint64_t n = v.get<uint64_t>();
  if (n > std::numeric_limits<T>::max()) throw PolicyError{};
  out = static_cast<T>(n);
}
void read(const json& v, uint16_t& out) { read_unsigned(v, out); }
void read(const json& v, uint32_t& out) { read_unsigned(v, out); }
void read(const json& v, uint64_t& out) { read_unsigned(v, out); }

template <typename R>
void read(const json& v, std::vector<R>& out);

template <typename R>
void read(const json& v, R& out);

// A record: an object whose known members are read by type; a key not
// given keeps its default.
template <typename R>
void read(const json& v, R& out) {
  if (!v.is_object()) throw PolicyError{};
  fields(
      [&v](const char* key, auto& field) {
        const auto member = v.find(key);
        if (member != v.end()) read(*member, field);
      },
      out);
}

template <typename R>
void read(const json& v, std::vector<R>& out) {
  if (!v.is_array()) throw PolicyError{};
  out.clear();
  for (const json& element : v) {
    R record;
    read(element, record);
    out.push_back(std::move(record));
  }
}

}  // namespace

ModulePolicy ModulePolicy::from_json(std::string_view text) {
  return read_json(text).value_or(defaults());
}

std::optional<ModulePolicy> ModulePolicy::read_json(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::optional<json> document = parse_json_tree(text);
  if (!document) return std::nullopt;
  ModulePolicy policy;
  try {
    read(*document, policy);
  } catch (const PolicyError&) {
    return std::nullopt;
  }
  return policy;
}

}  // namespace korva
