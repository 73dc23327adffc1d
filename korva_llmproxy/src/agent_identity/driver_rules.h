// The driver's redirect and inject rules as the policy gives them: each
// address is dotted IPv4 or hexadecimal after "0x"/"0X", white space around
// it ignored. A list is built in order and fails with its first bad entry.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "module_defs/module_policy.h"
#include "vundo_client/src/system.h"

namespace korva::agent_identity {

using vundo_client::RedirectRule;
using vundo_client::TagRule;

// The address in host order, or "Invalid origin address: {}" /
// "Invalid hex origin address: {}".
std::variant<uint32_t, std::string> parse_address(const std::string& text);

// The redirect rules while the proxy listens on `listen_port` (0: it does
// not listen). A rule whose redirect_port is 0 or inside the proxy's port
// range sends to the proxy: it gets `listen_port`, and is left out while
// there is no listener, so no connect is sent to a closed or foreign port.
// Other rules keep their port.
std::vector<RedirectRuleConfig> rules_for_listener(const std::vector<RedirectRuleConfig>& configs,
                                                   const ProxyConfig& proxy, uint16_t listen_port);

std::variant<RedirectRule, std::string> build_redirect_rules(const RedirectRuleConfig& config);
std::variant<std::vector<RedirectRule>, std::string> build_redirect_rule_list(
    const std::vector<RedirectRuleConfig>& configs);
std::variant<TagRule, std::string> build_inject_rules(const InjectRuleConfig& config);
std::variant<std::vector<TagRule>, std::string> build_inject_rule_list(
    const std::vector<InjectRuleConfig>& configs);

// A build error passes through; otherwise the list is sent and a refusal
// becomes the port error's text. None on success.
std::optional<std::string> send_redirect_rules(
    vundo_client::system::SystemPort& port,
    const std::variant<std::vector<RedirectRule>, std::string>& built);
std::optional<std::string> send_inject_rules(
    vundo_client::system::SystemPort& port,
    const std::variant<std::vector<TagRule>, std::string>& built);

}  // namespace korva::agent_identity
