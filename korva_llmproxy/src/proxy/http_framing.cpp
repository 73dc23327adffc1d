#include "proxy/http_framing.h"

#include <charconv>
#include <string_view>

#include "proxy/ascii_text.h"

namespace korva::http_framing {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The last comma-separated entry of a Transfer-Encoding value.
std::string_view last_coding(std::string_view value) {
  const size_t comma = value.rfind(',');
  return trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

}  // namespace

std::optional<std::string> ambiguity(const boost::beast::http::fields& fields) {
  std::optional<std::string_view> length;
  std::optional<std::string_view> coding;
  for (const auto& field : fields) {
    const std::string_view name = field.name_string();
    const std::string_view value = field.value();
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      return "control character in header " + std::string(name);
    }
    if (ascii::iequals(name, "content-length")) {
      if (length && trimmed(*length) != trimmed(value)) return "conflicting Content-Length";
      length = value;
    } else if (ascii::iequals(name, "transfer-encoding")) {
      coding = value;  // the last header's last entry decides
    }
  }
  if (length && coding) return "Content-Length with Transfer-Encoding";
  if (coding && !ascii::iequals(last_coding(*coding), "chunked")) {
    return "Transfer-Encoding not ending in chunked";
  }
  return std::nullopt;
}

std::optional<std::string> request_fault(const boost::beast::http::request_header<>& head) {
  if (std::optional<std::string> fault = ambiguity(head)) return fault;
  namespace http = boost::beast::http;
  if (head.version() < 11 && head.count(http::field::transfer_encoding) > 0) {
    return "Transfer-Encoding in an HTTP/1.0 request";
  }
  if (head.count(http::field::host) > 1) return "more than one Host header";
  return std::nullopt;
}

std::optional<uint64_t> declared_length(const boost::beast::http::fields& fields) {
  const auto field = fields.find(boost::beast::http::field::content_length);
  if (field == fields.end()) return std::nullopt;
  const std::string_view value = trimmed(field->value());
  uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

}  // namespace korva::http_framing
