#include "proxy/header_masking.h"

#include <algorithm>

#include "proxy/ascii_text.h"

namespace korva {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query parameter's name as a server reads it: "+" a space, "%XX" its
// byte (a "%" without two hex digits stays).
std::string decoded_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '+') {
      out += ' ';
    } else if (name[i] == '%' && i + 2 < name.size() && hex_digit(name[i + 1]) >= 0 &&
               hex_digit(name[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(name[i + 1]) * 16 + hex_digit(name[i + 2]));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

}  // namespace

bool is_masked_header(std::string_view name, const std::vector<std::string>& masked_names) {
  const std::string lower = ascii::to_lower(name);
  const auto holds = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
  return std::any_of(std::begin(kCredentialWords), std::end(kCredentialWords), holds) ||
         std::any_of(masked_names.begin(), masked_names.end(),
                     [name](const std::string& masked) { return ascii::iequals(masked, name); });
}

std::string shown_header_value(std::string_view name, std::string_view value,
                               const std::vector<std::string>& masked_names) {
  if (is_masked_header(name, masked_names)) return std::string(kMaskedValue);
  for (const std::string_view url_header : {"referer", "location", "content-location"}) {
    if (ascii::iequals(name, url_header)) return shown_url(value, masked_names);
  }
  return std::string(value);
}

std::string shown_url(std::string_view url, const std::vector<std::string>& masked_names) {
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  const size_t end = std::min(url.find('#', query), url.size());
  std::string out(url.substr(0, query + 1));
  size_t start = query + 1;
  for (;;) {
    const size_t stop = std::min(url.find('&', start), end);
    const std::string_view parameter = url.substr(start, stop - start);
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        is_masked_header(decoded_name(parameter.substr(0, equals)), masked_names)) {
      out.append(parameter.substr(0, equals + 1)).append(kMaskedValue);
    } else {
      out.append(parameter);
    }
    if (stop >= end) break;
    out += '&';
    start = stop + 1;
  }
  out.append(url.substr(end));
  return out;
}

}  // namespace korva
