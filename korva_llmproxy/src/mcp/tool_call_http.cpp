#include "mcp/tool_call_http.h"

#include "proxy/ascii_text.h"

namespace korva::mcp {
namespace {

namespace http = boost::beast::http;

HttpResponse json_response(const nlohmann::ordered_json& body) {
  HttpResponse response(http::status::ok, 11);
  response.set(http::field::content_type, "application/json");
  response.body() = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  response.prepare_payload();
  return response;
}

// Media types that never carry a JSON-RPC message: whole top-level types,
// and application/ subtypes (a trailing '*' matches any rest).
constexpr std::string_view kNonJsonTypes[] = {"text", "image", "audio", "video", "font",
                                              "model", "multipart"};
constexpr std::string_view kNonJsonApplicationTypes[] = {
    "x-www-form-urlencoded", "octet-stream", "xml", "pdf", "zip", "protobuf", "x-protobuf",
    "grpc*"};

bool is_json_subtype(std::string_view subtype) {
  return subtype == "json" ||
         (subtype.size() > 5 && subtype.substr(subtype.size() - 5) == "+json");
}

bool matches(std::string_view pattern, std::string_view subtype) {
  if (!pattern.empty() && pattern.back() == '*') {
    return subtype.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
  }
  return pattern == subtype;
}

}  // namespace

bool may_carry_json_rpc(const UpstreamRequest& request) {
  if (request.message.method() != http::verb::post) return false;
  const auto field = request.message.find(http::field::content_type);
  if (field == request.message.end()) return true;
  const std::string value = ascii::to_lower(field->value());
  const std::string_view media = ascii::trim_space(std::string_view(value).substr(0, value.find(';')));
  const size_t slash = media.find('/');
  if (slash == std::string_view::npos) return true;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  if (is_json_subtype(subtype)) return true;
  for (std::string_view other : kNonJsonTypes) {
    if (type == other) return false;
  }
  if (type != "application") return true;
  if (subtype.size() > 4 && subtype.substr(subtype.size() - 4) == "+xml") return false;
  for (std::string_view other : kNonJsonApplicationTypes) {
    if (matches(other, subtype)) return false;
  }
  return true;
}

std::optional<std::string> derive_server_url(const UpstreamRequest& request) {
  const TargetUrl& url = request.url;
  if (url.host.empty()) return std::nullopt;
  const std::string scheme = url.scheme.empty() ? "http" : url.scheme;
  const bool ipv6 = url.host.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + url.host + "]" : url.host;
  const std::string_view target = url.path_and_query;
  const std::string_view path = target.substr(0, target.find('?'));
  return scheme + "://" + host + std::string(path);
}

void inject_token_header(UpstreamRequest& request, const std::string& jwt) {
  request.message.set(kTokenHeader, jwt);
}

bool is_header_value(std::string_view value) { return ascii::is_text_value(value); }

nlohmann::ordered_json denial_object(const std::optional<nlohmann::json>& id) {
  nlohmann::ordered_json object;
  object["error"]["code"] = -32001;
  object["error"]["message"] = "Insufficient permission";
  object["id"] = id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json(nullptr);
  object["jsonrpc"] = "2.0";
  return object;
}

HttpResponse insufficient_permission_response(const std::optional<nlohmann::json>& id) {
  return json_response(denial_object(id));
}

HttpResponse batch_denial_response(const std::vector<nlohmann::json>& ids) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const nlohmann::json& id : ids) array.push_back(denial_object(id));
  return json_response(array);
}

HttpResponse unreadable_body_response(bool over_limit) {
  HttpResponse response(
      over_limit ? http::status::payload_too_large : http::status::unsupported_media_type, 11);
  response.set(http::field::content_type, "text/plain");
  response.body() = over_limit ? "Request body too large to inspect"
                               : "Request body coding cannot be read";
  response.prepare_payload();
  return response;
}

}  // namespace korva::mcp
