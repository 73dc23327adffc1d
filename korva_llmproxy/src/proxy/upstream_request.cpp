#include "proxy/upstream_request.h"

#include <algorithm>
#include <cctype>

#include <boost/beast/http/field.hpp>

#include "proxy/ascii_text.h"
#include "proxy/log_utils.h"
#include "proxy/websocket.h"

namespace korva {
namespace {

namespace http = boost::beast::http;

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint16_t> parse_port(std::string_view text) {
  if (!is_digits(text) || text.size() > 5) return std::nullopt;
  const unsigned long value = std::stoul(std::string(text));
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool is_reg_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool is_ipv6_char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

// Host and port of a valid authority; the host without IPv6 brackets.
std::optional<std::pair<std::string, std::optional<uint16_t>>> parse_authority(
    std::string_view authority) {
  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_ipv6_char)) return std::nullopt;
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_reg_name_char)) {
      return std::nullopt;
    }
  }
  std::optional<uint16_t> port;
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    port = parse_port(rest.substr(1));
    if (!port || *port == 0) return std::nullopt;
  }
  return std::make_pair(std::string(host), port);
}

// The path and query of an origin-form or absolute-form request target.
std::string_view target_path_and_query(std::string_view target) {
  if (target.empty() || target.front() == '/') return target;
  const size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string_view rest = target.substr(scheme + 3);
  const size_t start = rest.find_first_of("/?#");
  if (start == std::string_view::npos || rest[start] == '#') return {};
  return rest.substr(start);
}

HttpResponse plain_response(http::status status, std::string body) {
  HttpResponse response(status, 11);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

}  // namespace

std::string TargetUrl::authority() const {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port ? shown + ":" + std::to_string(*port) : shown;
}

std::optional<TargetUrl> TargetUrl::parse(std::string_view text) {
  TargetUrl url;
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  url.scheme = std::string(text.substr(0, scheme_end));
  url.scheme = ascii::to_lower(url.scheme);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  const std::string_view rest = text.substr(scheme_end + 3);
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const auto authority = parse_authority(rest.substr(0, authority_end));
  if (!authority) return std::nullopt;
  std::tie(url.host, url.port) = *authority;
  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, path.find('#'));
  if (!ascii::is_text_value(path) || path.find_first_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  url.path_and_query = path.empty() ? "/" : path.front() == '?' ? "/" + std::string(path)
                                                                  : std::string(path);
  return url;
}

namespace http_proxy {

std::pair<std::string, std::optional<uint16_t>> split_host_port(std::string_view authority) {
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    if (const std::optional<uint16_t> port = parse_port(authority.substr(colon + 1))) {
      return {std::string(authority.substr(0, colon)), port};
    }
  }
  return {std::string(authority), std::nullopt};
}

TargetUrl without_default_port(TargetUrl url) {
  if (url.port && *url.port == (url.scheme == "https" ? 443 : 80)) url.port.reset();
  return url;
}

std::string without_default_port(std::string_view authority, std::string_view scheme) {
  const uint16_t default_port = scheme == "https" ? 443 : 80;
  const auto [host, port] = split_host_port(authority);
  // A bare IPv6 literal's last group is no port.
  const bool bare_ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  if (!port || *port != default_port || bare_ipv6) return std::string(authority);
  return host;
}

bool is_valid_authority(std::string_view authority) {
  return parse_authority(authority).has_value();
}

std::variant<std::string, HttpResponse> request_authority(const CallbackSlot& callback,
                                                          const std::string& module_id,
                                                          const HttpRequest& request) {
  // An absolute-form target names the server itself: it wins over Host.
  std::string authority;
  const std::string_view target = request.target();
  const size_t scheme = target.find("://");
  if (scheme != std::string_view::npos && !target.empty() && target.front() != '/') {
    const std::string_view rest = target.substr(scheme + 3);
    authority = std::string(rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size())));
  }
  const auto host = request.find(http::field::host);
  if (authority.empty() && host != request.end() && ascii::is_text_value(host->value())) {
    authority = std::string(host->value());
  }
  if (authority.empty()) {
    log_utils::log_error(callback, "[" + module_id + "] Missing Host header, dropping request");
    return plain_response(http::status::bad_request, "Missing Host header");
  }
  if (!is_valid_authority(authority)) {
    log_utils::log_error(callback, "[" + module_id + "] Invalid Host header, dropping request");
    return plain_response(http::status::bad_request, "Invalid Host header");
  }
  return authority;
}

bool is_self_addressed(const TargetSettings& settings, std::string_view authority) {
  const auto [host, port] = split_host_port(authority);
  return (host == "127.0.0.1" || ascii::iequals(host, "localhost")) && port && *port == settings.port;
}

std::optional<TargetUrl> build_target_url(const TargetSettings& settings,
                                          std::string_view authority, std::string_view target) {
  if (is_self_addressed(settings, authority)) return TargetUrl::parse(settings.instance_url);
  return TargetUrl::parse(std::string(settings.is_tls ? "https" : "http") + "://" +
                          std::string(authority) + std::string(target_path_and_query(target)));
}

UpstreamRequest build_upstream_request(const HttpRequest& request, TargetUrl url) {
  UpstreamRequest upstream{std::move(url), HttpRequest()};
  HttpRequest& message = upstream.message;
  message.version(11);
  message.method_string(request.method_string());
  message.target(upstream.url.path_and_query);
  bool framed = false;
  for (const auto& field : request) {
    const std::string_view name = field.name_string();
    if (ascii::iequals(name, "content-length") || ascii::iequals(name, "transfer-encoding")) framed = true;
    if (websocket::is_hop_by_hop(name) || ascii::iequals(name, "host") ||
        ascii::iequals(name, "content-length")) {
      continue;
    }
    message.insert(name, field.value());
  }
  message.set(http::field::host, upstream.url.authority());
  message.body() = request.body();
  if (framed || !message.body().empty()) message.content_length(message.body().size());
  return upstream;
}

HttpResponse proxy_error_response(const CallbackSlot& callback, const std::string& module_id,
                                  const std::string& error) {
  log_utils::log_error(callback, "[" + module_id + "] Failed to forward: " + error);
  return plain_response(http::status::bad_gateway, "Proxy Error: Failed to connect to upstream");
}

HttpResponse proxy_error_response(const CallbackSlot& callback, const std::string& module_id,
                                  const IoError& error) {
  if (error.kind != std::make_error_code(std::errc::permission_denied)) {
    return proxy_error_response(callback, module_id, error.message);
  }
  log_utils::log_error(callback, "[" + module_id + "] Refused to forward: " + error.message);
  return plain_response(http::status::forbidden, "Proxy Error: Destination not allowed");
}

bool use_http2_client(HttpProtocol protocol, bool is_tls) {
  return protocol == HttpProtocol::kHttp2 && is_tls;
}

std::string client_choice_line(const std::string& module_id, HttpProtocol protocol, bool is_tls) {
  const std::string tag = "[" + module_id + "] ";
  if (protocol == HttpProtocol::kHttp1) return tag + "Using HTTP/1.1 client for upstream request";
  if (!is_tls) {
    return tag +
           "Using HTTP/1.1 client for upstream non-TLS request (HTTP/2 not available for non-TLS)";
  }
  return tag + "Using HTTP/2 client for upstream TLS request";
}

}  // namespace http_proxy
}  // namespace korva
