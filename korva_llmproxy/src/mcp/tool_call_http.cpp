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

}  // namespace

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

}  // namespace korva::mcp
