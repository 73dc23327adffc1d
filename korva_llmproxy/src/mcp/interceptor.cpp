#include "mcp/interceptor.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "screening/call_deadline.h"
#include "mcp/request_body.h"
#include "mcp/tool_call_http.h"
#include "proxy/ascii_text.h"
#include "proxy/log_utils.h"

namespace korva {
namespace {

namespace asio = boost::asio;

std::string_view unreadable_reason(http_proxy::DecodeOutcome outcome) {
  switch (outcome) {
    case http_proxy::DecodeOutcome::kUnknownCoding: return "unknown content coding";
    case http_proxy::DecodeOutcome::kOverLimit: return "decoded size over the limit";
    default: return "content coding cannot be read";
  }
}

// The tool name an unreadable request is audited under.
constexpr std::string_view kUnreadableTool = "(unreadable request body)";

// The permission request, run on the blocking pool.
asio::awaitable<bool> ask_gateway(std::shared_ptr<screening::PermissionGateway> gateway,
                                  uint16_t agent_type_id, uint16_t tool_id) {
  co_return gateway->auth_request(agent_type_id, tool_id);
}

std::string shown(const std::optional<uint32_t>& id) {
  return id ? "Some(" + std::to_string(*id) + ")" : "None";
}

}  // namespace

McpInterceptor::McpInterceptor(std::unique_ptr<Interceptor> inner,
                               screening::Screening screening, size_t max_decoded_body,
                               std::vector<std::string> token_hosts)
    : inner_(std::move(inner)),
      screening_(std::move(screening)),
      max_decoded_body_(max_decoded_body),
      token_hosts_(std::move(token_hosts)) {}

std::unique_ptr<Interceptor> McpInterceptor::box_clone() const {
  return std::make_unique<McpInterceptor>(inner_->box_clone(), screening_, max_decoded_body_,
                                          token_hosts_);
}

asio::awaitable<std::optional<HttpResponse>> McpInterceptor::intercept_request(
    UpstreamRequest& request, const std::string& body,
    std::optional<asio::ip::tcp::endpoint> peer) {
  // The token reaches the server only as this hook sets it.
  request.message.erase(mcp::kTokenHeader);
  if (!request.body_whole) {
    // Of a body too large to hold only its start is here: no whole message
    // can be read from it, so it is neither decoded nor searched.
    if (mcp::may_carry_json_rpc(request) && checks_run()) {
      // Named: GCC 12 destroys a temporary in a co_await's arguments twice.
      const http_proxy::DecodedBody over_limit{{}, http_proxy::DecodeOutcome::kOverLimit};
      co_return co_await refuse_unreadable(request, over_limit, peer);
    }
  } else if (!body.empty()) {
    const http_proxy::DecodedBody readable = mcp::readable_body(request, body, max_decoded_body_);
    if (readable.outcome != http_proxy::DecodeOutcome::kComplete &&
        mcp::may_carry_json_rpc(request) && checks_run()) {
      co_return co_await refuse_unreadable(request, readable, peer);
    }
    const ToolCalls found = mcp::find_tool_calls(readable.text);
    if (!found.calls.empty()) {
      std::optional<HttpResponse> denial = co_await judge(request, found, peer);
      if (denial) co_return denial;
    }
  }
  co_return co_await inner_->intercept_request(request, body, peer);
}

asio::awaitable<std::optional<HttpResponse>> McpInterceptor::judge(
    UpstreamRequest& request, const ToolCalls& found,
    const std::optional<asio::ip::tcp::endpoint>& peer) const {
  const vex::AgentIdentityInfo identity =
      screening_.services->identity_for(peer).value_or(vex::AgentIdentityInfo{});
  bool mapped = true;
  const bool permitted = co_await check_all(request, found.calls, identity, &mapped);
  std::optional<HttpResponse> denial;
  if (permitted) {
    add_token(request, identity, mapped);
  } else {
    log_utils::warn(
        "[mcp_interceptor] vexl2auth denied MCP tool call, returning Insufficient permission "
        "error");
    denial = found.batch ? mcp::batch_denial_response(found.batch_ids)
                         : mcp::insufficient_permission_response(found.calls[0].id);
  }
  // Nothing of a refused batch goes upstream: every call in it counts as refused.
  co_await audit_all(request, found.calls, identity, permitted);
  co_return denial;
}

bool McpInterceptor::checks_run() const {
  return screening_.services->is_l2auth() && screening_.services->gateway() != nullptr;
}

asio::awaitable<HttpResponse> McpInterceptor::refuse_unreadable(
    const UpstreamRequest& request, const http_proxy::DecodedBody& readable,
    const std::optional<asio::ip::tcp::endpoint>& peer) const {
  log_utils::warn("[mcp_interceptor] MCP request body cannot be inspected (" +
                  std::string(unreadable_reason(readable.outcome)) + "), refusing it");
  const vex::AgentIdentityInfo identity =
      screening_.services->identity_for(peer).value_or(vex::AgentIdentityInfo{});
  co_await audit_named(request, std::string(kUnreadableTool), identity, false);
  co_return mcp::unreadable_body_answer(readable);
}

asio::awaitable<bool> McpInterceptor::check_all(const UpstreamRequest& request,
                                                const std::vector<McpMessage>& calls,
                                                const vex::AgentIdentityInfo& identity,
                                                bool* mapped) const {
  bool permitted = true;
  for (const McpMessage& call : calls) {
    bool call_mapped = false;
    const bool allowed = co_await check_tool_call(request, call, identity, &call_mapped);
    *mapped = *mapped && call_mapped;
    permitted = permitted && allowed;
  }
  co_return permitted;
}

asio::awaitable<void> McpInterceptor::audit_all(const UpstreamRequest& request,
                                                const std::vector<McpMessage>& calls,
                                                const vex::AgentIdentityInfo& identity,
                                                bool permitted) const {
  for (const McpMessage& call : calls) co_await audit_tool_call(request, call, identity, permitted);
}

void McpInterceptor::add_token(UpstreamRequest& request, const vex::AgentIdentityInfo& identity,
                               bool server_mapped) const {
  const std::string jwt = identity.jwt_token.value_or("");
  const bool listed = std::any_of(token_hosts_.begin(), token_hosts_.end(),
                                  [&](const std::string& host) {
                                    return ascii::iequals(host, request.url.host);
                                  });
  if (jwt.empty()) {
    log_utils::info(
        "[mcp_interceptor] Agent has no verified identity JWT, skipping X-Tavix-Token injection");
  } else if (!mcp::is_header_value(jwt)) {
    log_utils::warn(
        "[mcp_interceptor] Agent identity JWT is not a valid header value, skipping "
        "X-Tavix-Token injection");
  } else if (request.url.scheme != "https") {
    log_utils::warn("[mcp_interceptor] MCP server " + request.url.host +
                    " is not reached over TLS, refusing X-Tavix-Token injection");
  } else if (!server_mapped && !listed) {
    log_utils::warn("[mcp_interceptor] MCP server " + request.url.host +
                    " is neither mapped by the access-management server nor listed in "
                    "token_hosts, refusing X-Tavix-Token injection");
  } else {
    log_utils::info("[mcp_interceptor] Injecting X-Tavix-Token with JWT for AI agent");
    mcp::inject_token_header(request, jwt);
  }
}

asio::awaitable<bool> McpInterceptor::check_tool_call(
    const UpstreamRequest& request, const McpMessage& call,
    const vex::AgentIdentityInfo& identity, bool* mapped_out) const {
  if (mapped_out) *mapped_out = false;
  const screening::ScreeningServices& services = *screening_.services;
  if (!services.is_l2auth()) {
    log_utils::info(
        "[mcp_interceptor] is_l2auth disabled by VEX NAC auth, skipping vexl2auth permission "
        "check");
    co_return true;
  }
  std::shared_ptr<screening::PermissionGateway> gateway = services.gateway();
  if (!gateway) co_return true;
  if (!identity.agent_type_id) {
    log_utils::warn(
        "[mcp_interceptor] No agent type id available for vexl2auth check, denying MCP tool "
        "call");
    co_return false;
  }
  const std::optional<std::string> tool_name = call.tool_name();
  if (!tool_name) {
    log_utils::warn("[mcp_interceptor] Failed to derive MCP tool name, denying MCP tool call");
    co_return false;
  }
  const std::optional<std::string> server_url = mcp::derive_server_url(request);
  if (!server_url) {
    log_utils::warn("[mcp_interceptor] Failed to derive MCP server URL, denying MCP tool call");
    co_return false;
  }
  std::shared_ptr<screening::AccessService> access = services.access();
  if (!access) {
    log_utils::warn("[mcp_interceptor] VEX service not available, denying MCP tool call");
    co_return false;
  }
  const std::optional<uint32_t> mapped = co_await tool_id(access, *server_url, *tool_name);
  if (mapped_out) *mapped_out = mapped.has_value();
  const uint16_t narrowed = mapped && *mapped <= 65535 ? static_cast<uint16_t>(*mapped) : 0;
  const uint16_t agent_type_id = *identity.agent_type_id;
  log_utils::info("[mcp_interceptor] vexl2auth check: agent_type_id=" +
                  std::to_string(agent_type_id) + " server=" + *server_url +
                  " tool=" + *tool_name + " tool_id=" + std::to_string(narrowed));
  bool approved = false;
  try {
    approved = co_await asio::co_spawn(screening_.blocking,
                                       ask_gateway(gateway, agent_type_id, narrowed),
                                       asio::use_awaitable);
  } catch (const std::exception& failure) {
    log_utils::error(std::string("[mcp_interceptor] vexl2auth permission check task failed: ") +
                     failure.what());
    co_return false;
  }
  if (approved) {
    log_utils::info("[mcp_interceptor] vexl2auth approved MCP tool call");
    co_return true;
  }
  log_utils::warn("[mcp_interceptor] vexl2auth did not approve MCP tool call");
  co_return false;
}

asio::awaitable<void> McpInterceptor::audit_tool_call(const UpstreamRequest& request,
                                                      const McpMessage& call,
                                                      const vex::AgentIdentityInfo& identity,
                                                      bool permitted) const {
  return audit_named(request, call.tool_name(), identity, permitted);
}

asio::awaitable<void> McpInterceptor::audit_named(const UpstreamRequest& request,
                                                  std::optional<std::string> tool_name,
                                                  const vex::AgentIdentityInfo& identity,
                                                  bool permitted) const {
  std::shared_ptr<screening::AccessService> access = screening_.services->access();
  if (!access) {
    log_utils::warn("[mcp_interceptor] VEX service not available, skipping VEX integration");
    co_return;
  }
  const std::optional<vex::AgentKey> key = vex::derive_agent_key(identity);
  if (!key) {
    log_utils::warn(
        "[mcp_interceptor] Failed to derive AI agent key from identity context, skipping VEX "
        "integration");
    co_return;
  }
  const std::optional<std::string> server_url = mcp::derive_server_url(request);
  if (!server_url) {
    log_utils::warn(
        "[mcp_interceptor] Failed to derive MCP server URL from request, skipping VEX "
        "integration");
    co_return;
  }
  if (!tool_name) {
    log_utils::warn(
        "[mcp_interceptor] Failed to derive MCP tool name, skipping VEX integration");
    co_return;
  }
  const std::optional<uint32_t> mapped = co_await tool_id(access, *server_url, *tool_name);
  log_utils::info("[mcp_interceptor] MCP tool call: server=" + *server_url +
                  " tool=" + *tool_name + " mcp_tool_id=" + shown(mapped) +
                  " permitted=" + (permitted ? "true" : "false"));
  auto audit = [access, key = *key, url = *server_url, tool = *tool_name, permitted] {
    return access->audit_tool_call(key, url, tool, permitted);
  };
  if (!co_await screening::call_with_deadline<void>(std::move(audit),
                                                       screening_.call_deadline)) {
    log_utils::warn("[mcp_interceptor] tool-call audit did not finish within " +
                    std::to_string(screening_.call_deadline.count()) + " ms, given up");
  }
}

asio::awaitable<std::optional<uint32_t>> McpInterceptor::tool_id(
    std::shared_ptr<screening::AccessService> access, std::string server_url,
    std::string tool_name) const {
  auto query = [access, server_url, tool_name] { return access->tool_id(server_url, tool_name); };
  std::optional<std::optional<uint32_t>> answer =
      co_await screening::call_with_deadline<std::optional<uint32_t>>(std::move(query),
                                                                       screening_.call_deadline);
  if (!answer) {
    log_utils::warn("[mcp_interceptor] tool mapping query did not finish within " +
                    std::to_string(screening_.call_deadline.count()) +
                    " ms, going on without a tool id");
    co_return std::nullopt;
  }
  co_return *answer;
}

}  // namespace korva
