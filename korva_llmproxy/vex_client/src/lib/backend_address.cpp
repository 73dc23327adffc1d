#include "vex_client/src/lib/backend_address.h"

#include <algorithm>
#include <cctype>

namespace vex_client {
namespace {

bool IsUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

bool IsSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// True when every character may stand in the URI part, `extra` counting as
// allowed besides the unreserved ones, the sub-delimiters and %XX escapes.
bool AllAllowed(std::string_view text, std::string_view extra) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
      i += 2;
      continue;
    }
    if (!IsUnreserved(c) && !IsSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<BackendAddress, std::string> ParseBackendUrl(std::string_view backend_url) {
  std::string url(backend_url);
  if (url.find("://") == std::string::npos) url = "http://" + url;

  size_t scheme_end = url.find("://");
  std::string scheme = url.substr(0, scheme_end);
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return std::string("invalid scheme in URI: ") + url;
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  std::string_view rest = std::string_view(url).substr(scheme_end + 3);
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (!AllAllowed(tail, ":@/?#")) return "invalid character in URI: " + url;

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!AllAllowed(authority.substr(0, at), ":")) return "invalid user info in URI: " + url;
    authority = authority.substr(at + 1);
  }
  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return "invalid IPv6 address in URI: " + url;
    host = authority.substr(0, close + 1);
    if (!AllAllowed(host.substr(1, host.size() - 2), ":")) {
      return "invalid IPv6 address in URI: " + url;
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "invalid authority in URI: " + url;
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (!AllAllowed(host, "")) return "invalid host in URI: " + url;
  }
  if (host.empty()) return "empty host in URI: " + url;
  if (port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (!port.empty() && std::stoul(std::string(port)) > 65535)) {
    return "invalid port in URI: " + url;
  }

  BackendAddress address{scheme, std::string(host), std::string(port)};
  if (address.port.empty()) address.port = scheme == "https" ? "443" : "80";
  return address;
}

}  // namespace vex_client
