// The HTTP side of a checked MCP tool call: the server URL it is judged
// and audited under, the identity token header of a permitted call, the
// JSON-RPC error answer of a refused one, and the requests whose body must
// be read before they may go on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "proxy/upstream_request.h"

namespace korva::mcp {

inline constexpr std::string_view kTokenHeader = "X-Tavix-Token";

// scheme://host followed by the path: never the port, query or user info.
// None without a host.
std::optional<std::string> derive_server_url(const UpstreamRequest& request);
// Sets X-Tavix-Token to `jwt`, replacing any value of that name.
void inject_token_header(UpstreamRequest& request, const std::string& jwt);
// True when `value` may stand as a header value (visible ASCII, spaces and
// tabs); a token with other bytes is never sent.
bool is_header_value(std::string_view value);

// True for a POST whose content type is JSON (*/json, */*+json), absent, or
// not one of the common types that never hold a JSON-RPC message (text,
// media, multipart, forms, octet streams, XML, protobuf, gRPC).
bool may_carry_json_rpc(const UpstreamRequest& request);

// {"error":{"code":-32001,"message":"Insufficient permission"},"id":...,
// "jsonrpc":"2.0"}, the id as the request gave it or null.
nlohmann::ordered_json denial_object(const std::optional<nlohmann::json>& id);
// Status 200, application/json, the compact denial object.
HttpResponse insufficient_permission_response(const std::optional<nlohmann::json>& id);
// Status 200, application/json, a compact array of one denial object for
// each id.
HttpResponse batch_denial_response(const std::vector<nlohmann::json>& ids);
// The refusal of a body that could not be read and names no id: 413 when
// it decodes to more than the proxy reads, else 415.
HttpResponse unreadable_body_response(bool over_limit);

}  // namespace korva::mcp
