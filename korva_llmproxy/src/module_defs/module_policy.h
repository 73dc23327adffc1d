// The AI-traffic module's policy document and its records.
//
// Every key has a default of its own, so a document may name any subset of
// keys at any level. A document with any error in it (bad syntax, a value
// of the wrong kind, a number out of range, a null, a known key given twice
// in one object) is dropped whole and the module runs on the complete
// defaults. Unknown keys are skipped. Every record is a plain value: a copy
// shares nothing with its source.
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// Clients that reach the proxy by themselves (aimed at it by hand, no
// redirect record): refused unless enabled, and then served only for root
// and the listed user ids.
struct HandAimedConfig {
  bool enabled = false;
  std::vector<uint32_t> uids;

  HandAimedConfig clone() const { return *this; }
};

struct ProxyConfig {
  uint16_t port_start = 9011;
  uint16_t port_end = 9021;
  std::string bind_address = "127.0.0.1";
  bool auto_start = true;
  bool vundo_loopback = true;
  // Sized to the descriptors the service is given (two a connection: the
  // client's and the upstream's).
  uint64_t max_connections = 10000;
  // The share of max_connections, in percent, that one peer account may
  // hold; 100: no share.
  uint64_t max_connections_uid_share = 50;
  uint64_t connection_timeout = 300;
  uint64_t idle_timeout = 600;
  // Bytes a compressed response body is decoded to for screening; decoding
  // stops there as at a decoding error.
  uint64_t max_decoded_body = 64 * 1024 * 1024;
  HandAimedConfig hand_aimed;
  // Addresses ("127.0.0.1") and blocks ("127.0.0.0/8", "fe80::/10") on
  // loopback, link-local or this machine's own addresses that a request
  // forwarded by name may still reach; every other such destination is
  // refused with 403.
  std::vector<std::string> local_destinations;

  ProxyConfig clone() const { return *this; }
};

struct LoggingConfig {
  std::string level = "info";
  bool log_connections = true;
  bool log_requests = false;
  bool log_responses = false;
  // Headers whose values are masked wherever the proxy records or logs
  // headers (names compared without regard to ASCII case).
  std::vector<std::string> masked_headers = {"authorization", "proxy-authorization", "cookie",
                                             "set-cookie",    "x-tavix-token",       "x-api-key",
                                             "api-key"};

  LoggingConfig clone() const { return *this; }
};

struct InstanceConfig {
  std::string url;
  uint64_t upstream_timeout = 30;

  InstanceConfig clone() const { return *this; }
};

struct DashboardConfig {
  bool enabled = true;
  uint16_t port = 8081;
  uint64_t max_flows = 1000;
  uint64_t max_body_size = 65536;
  // The folder that POST /flows/save writes into; empty: the state
  // folder's "llmproxy/flows".
  std::string flows_dir;
  // Bounds of the saved-flows files in that folder: after a save the
  // oldest are removed until both hold.
  uint64_t max_saved_files = 100;
  uint64_t max_saved_bytes = 1024ull * 1024 * 1024;

  DashboardConfig clone() const { return *this; }
};

struct AgentIdentityConfig {
  std::string watchkin = "libwatchkin.so";
  std::string rules_path;
  std::string backend_url;
  // The folder of the device key and the identity records; empty: the state
  // folder's "llmproxy/identity".
  std::string storage_dir;
  std::string device_id;
  uint64_t renew_before_expiry_seconds = 3600;
  uint64_t request_timeout_seconds = 10;
  std::string jwt_public_key_path;
  bool skip_agent_registration = false;
  // MCP servers (host names or addresses, compared without regard to
  // ASCII case) that X-Tavix-Token may be sent to, besides those the
  // access-management server maps tools for; only ever over verified TLS.
  std::vector<std::string> token_hosts;

  AgentIdentityConfig clone() const { return *this; }
};

struct Vexl2AuthConfig {
  std::string dll_name = "libvexl2auth.so";
  bool enabled = true;
  uint16_t src_port = 0;
  std::string server_ip;
  uint16_t dst_port = 1234;
  bool auth_vundo_init = false;

  Vexl2AuthConfig clone() const { return *this; }
};

struct VexConfig {
  // The longest wait for one access-management call a screening makes
  // (tool mapping, audits); past it the call counts as failed.
  uint64_t call_deadline_ms = 5000;

  VexConfig clone() const { return *this; }
};

// One element of `redirect_rules`: TCP connects of agent processes to
// origin_address:origin_port (0.0.0.0 / 0: any) go to 127.0.0.1:
// redirect_port, where 0 or a port of the proxy's range means the port the
// proxy listens on (agent_identity::rules_for_listener).
struct RedirectRuleConfig {
  std::string origin_address;
  uint16_t origin_port = 0;
  uint16_t redirect_port = 0;

  RedirectRuleConfig clone() const { return *this; }
};

// One element of `inject_rules.rules`.
struct InjectRuleConfig {
  std::string ip;
  uint16_t port = 0;

  InjectRuleConfig clone() const { return *this; }
};

struct InjectRulesConfig {
  bool enabled = false;
  bool modify_nic_settings = true;
  bool apply_to_all_nic = false;
  bool lso = false;
  uint32_t mtu = 1492;
  std::vector<InjectRuleConfig> rules;

  InjectRulesConfig clone() const { return *this; }
};

struct ModulePolicy {
  ProxyConfig proxy;
  LoggingConfig logging;
  InstanceConfig instance;
  DashboardConfig dashboard;
  std::string product_path;
  AgentIdentityConfig agent_identity;
  Vexl2AuthConfig vexl2auth;
  VexConfig vex;
  std::vector<RedirectRuleConfig> redirect_rules;
  InjectRulesConfig inject_rules;

  // The document in `text` (UTF-8 JSON), or the defaults when it has any
  // error. Never fails and logs nothing.
  static ModulePolicy from_json(std::string_view text);
  // The document in `text`, or nothing when the text is empty or not a
  // usable policy (what `from_json` replaces with the defaults).
  static std::optional<ModulePolicy> read_json(std::string_view text);
  static ModulePolicy defaults() { return ModulePolicy(); }

  ModulePolicy clone() const { return *this; }
};

}  // namespace korva
