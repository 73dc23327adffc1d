#include "dashboard/request_guard.h"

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

}  // namespace korva::dashboard
