// The outer hook of the proxy: MCP tool-call permission. A `tools/call`
// request (alone or in a batch) is judged for the agent behind the client
// connection by the layer-2 gateway, refused with a JSON-RPC error or sent
// on with the agent's identity token, and audited either way. While the
// check runs, a request that may hold JSON-RPC but whose body cannot be
// read whole (unknown or broken content coding, decoded size over the
// limit) is refused and audited as refused. Every other request, and every
// permitted call, goes on to the inner hook unchanged.
//
// The token is a credential of the agent's user: it goes only over TLS
// (whose upstream certificate the proxy verifies) and only to an MCP server
// the access-management server maps the calls' tools for or the policy
// lists (`agent_identity.token_hosts`); elsewhere the call goes on without
// it, and a line says why.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screening/screening_services.h"
#include "mcp/request_body.h"
#include "mcp/types.h"
#include "proxy/interceptor.h"

namespace korva {

class McpInterceptor final : public Interceptor {
 public:
  // `max_decoded_body` bounds the decoding of a compressed request body,
  // which is decoded for reading only.
  McpInterceptor(std::unique_ptr<Interceptor> inner, screening::Screening screening,
                 size_t max_decoded_body, std::vector<std::string> token_hosts = {});

  boost::asio::awaitable<std::optional<HttpResponse>> intercept_request(
      UpstreamRequest& request, const std::string& body,
      std::optional<boost::asio::ip::tcp::endpoint> peer) override;
  std::optional<HttpResponse> on_response(const HttpResponse& response) override {
    return inner_->on_response(response);
  }
  std::unique_ptr<Interceptor> box_clone() const override;
  boost::asio::awaitable<void> inspect_response_body(unsigned status,
                                                     const boost::beast::http::fields& headers,
                                                     const std::string& decoded_body,
                                                     Flow& flow) override {
    return inner_->inspect_response_body(status, headers, decoded_body, flow);
  }

  // True when the call may go on. `mapped`, when given, is set to whether
  // the access-management server gave the call's tool an id.
  boost::asio::awaitable<bool> check_tool_call(const UpstreamRequest& request,
                                               const McpMessage& call,
                                               const vex::AgentIdentityInfo& identity,
                                               bool* mapped = nullptr) const;
  boost::asio::awaitable<void> audit_tool_call(const UpstreamRequest& request,
                                               const McpMessage& call,
                                               const vex::AgentIdentityInfo& identity,
                                               bool permitted) const;

 private:
  // True when tool calls are judged (is_l2auth on and the gateway bound).
  bool checks_run() const;
  // Logs, audits as refused and answers a request whose body cannot be read.
  boost::asio::awaitable<HttpResponse> refuse_unreadable(
      const UpstreamRequest& request, const http_proxy::DecodedBody& readable,
      const std::optional<boost::asio::ip::tcp::endpoint>& peer) const;
  boost::asio::awaitable<void> audit_named(const UpstreamRequest& request,
                                           std::optional<std::string> tool_name,
                                           const vex::AgentIdentityInfo& identity,
                                           bool permitted) const;
  // The calls' outcome and audits; the denial when any call is refused.
  boost::asio::awaitable<std::optional<HttpResponse>> judge(
      UpstreamRequest& request, const ToolCalls& found,
      const std::optional<boost::asio::ip::tcp::endpoint>& peer) const;
  // True when every call may go on; each is checked. `mapped` is cleared
  // unless every call's tool got an id.
  boost::asio::awaitable<bool> check_all(const UpstreamRequest& request,
                                         const std::vector<McpMessage>& calls,
                                         const vex::AgentIdentityInfo& identity,
                                         bool* mapped) const;
  boost::asio::awaitable<void> audit_all(const UpstreamRequest& request,
                                         const std::vector<McpMessage>& calls,
                                         const vex::AgentIdentityInfo& identity,
                                         bool permitted) const;
  // X-Tavix-Token with the agent's token, when it has one and the request
  // goes where it may be sent (`server_mapped`: the access-management
  // server knows the server's tools).
  void add_token(UpstreamRequest& request, const vex::AgentIdentityInfo& identity,
                 bool server_mapped) const;
  // The tool's id by the deadline, else none.
  boost::asio::awaitable<std::optional<uint32_t>> tool_id(
      std::shared_ptr<screening::AccessService> access, std::string server_url,
      std::string tool_name) const;

  std::unique_ptr<Interceptor> inner_;
  screening::Screening screening_;
  size_t max_decoded_body_;
  std::vector<std::string> token_hosts_;
};

}  // namespace korva
