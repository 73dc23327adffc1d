#include "dashboard/request_guard.h"

#include <algorithm>

#include "proxy/ascii_text.h"

namespace korva::dashboard {
namespace {

// `text` without the ASCII spaces and tabs around it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_own_host(std::string_view host, uint16_t port) {
  host = trimmed(host);
  const std::string suffix = ":" + std::to_string(port);
  for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (ascii::iequals(host, std::string(name) + suffix)) return true;
    if (port == 80 && ascii::iequals(host, name)) return true;
  }
  return false;
}

bool is_own_origin(std::string_view origin, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

bool is_json_content_type(std::string_view content_type) {
  const size_t parameters = content_type.find(';');
  return ascii::iequals(trimmed(content_type.substr(0, parameters)), "application/json");
}

std::string file_name_error(std::string_view name) {
  if (name.empty()) return "file name is empty";
  if (name.size() > 255) return "file name is longer than 255 bytes";
  if (name.front() == '.') return "file name must not start with '.'";
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '_' || c == '-';
    if (!allowed) return "file name may hold only letters, digits, '.', '_' and '-'";
  }
  return {};
}

std::string_view bearer_credential(std::string_view authorization) {
  authorization = trimmed(authorization);
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size() ||
      !ascii::iequals(authorization.substr(0, kScheme.size()), kScheme)) {
    return {};
  }
  return trimmed(authorization.substr(kScheme.size()));
}

std::string_view cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    const size_t end = std::min(cookies.find(';'), cookies.size());
    const std::string_view pair = trimmed(cookies.substr(0, end));
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name) {
      return trimmed(pair.substr(equals + 1));
    }
    cookies.remove_prefix(std::min(end + 1, cookies.size()));
  }
  return {};
}

std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
  const size_t query = target.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, end);
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return std::nullopt;
}

}  // namespace korva::dashboard
