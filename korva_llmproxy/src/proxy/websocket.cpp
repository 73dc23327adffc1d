#include "proxy/websocket.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

#include <boost/beast/http/rfc7230.hpp>

#include "korva/utf8.h"
#include "proxy/ascii_text.h"

namespace korva::websocket {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kTokenHeader = "x-tavix-token";

bool is_token(std::string_view name) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c > 0x20 && c < 0x7F && kSeparators.find(c) == std::string_view::npos;
  });
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The path and query of an origin-form or absolute-form target.
std::string path_and_query(std::string_view target) {
  if (const size_t scheme = target.find("://");
      !target.empty() && target.front() != '/' && scheme != std::string_view::npos) {
    const std::string_view rest = target.substr(scheme + 3);
    const size_t start = rest.find_first_of("/?");
    target = start == std::string_view::npos ? std::string_view() : rest.substr(start);
  }
  if (target.empty()) return "/";
  if (target.front() == '?') return "/" + std::string(target);
  return std::string(target);
}

uint64_t big_endian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// XORs `data` with the 4-byte masking `key`, eight bytes at a time.
void unmask(std::string& data, const uint8_t* key) {
  uint64_t key8;
  for (size_t k = 0; k < 8; ++k) reinterpret_cast<uint8_t*>(&key8)[k] = key[k % 4];
  size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, data.data() + i, 8);
    word ^= key8;
    std::memcpy(data.data() + i, &word, 8);
  }
  for (; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[i % 4]);
}

}  // namespace

std::string_view opcode_name(uint8_t opcode) {
  switch (opcode) {
    case 0: return "continuation";
    case 1: return "text";
    case 2: return "binary";
    case 8: return "close";
    case 9: return "ping";
    case 10: return "pong";
    default: return "unknown";
  }
}

bool is_hop_by_hop(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
      "trailers",   "transfer-encoding", "upgrade",      "proxy-connection"};
  const std::string name_lower = ascii::to_lower(name);
  return std::find(kNames.begin(), kNames.end(), name_lower) != kNames.end();
}

bool is_websocket_upgrade(const RequestHead& request) {
  if (request.method() != http::verb::get) return false;
  const auto connection = request.find(http::field::connection);
  const std::string_view connection_value =
      connection != request.end() && ascii::is_text_value(connection->value())
          ? connection->value()
          : std::string_view();
  const auto upgrade = request.find(http::field::upgrade);
  return ascii::to_lower(connection_value).find("upgrade") != std::string::npos &&
         upgrade != request.end() && ascii::iequals(upgrade->value(), "websocket") &&
         request.find(http::field::sec_websocket_key) != request.end();
}

std::string build_upgrade_request(const RequestHead& request) {
  std::string out = std::string(request.method_string()) + " " +
                    path_and_query(request.target()) + " HTTP/1.1\r\n";
  for (const auto& field : request) {
    const std::string name = ascii::to_lower(field.name_string());
    if (name == kTokenHeader || !ascii::is_text_value(field.value())) continue;
    out += name + ": " + std::string(field.value()) + "\r\n";
  }
  return out + "\r\n";
}

std::optional<size_t> find_subsequence(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
  const size_t at = haystack.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::optional<ResponseHead> parse_response_head(std::string_view bytes) {
  const std::optional<size_t> end = find_subsequence(bytes, "\r\n\r\n");
  if (!end) return std::nullopt;
  ResponseHead head;
  head.length = *end + 4;
  const std::string_view text = bytes.substr(0, head.length);
  if (!is_valid_utf8(text)) return std::nullopt;

  size_t line_start = 0;
  bool status_line = true;
  while (line_start < text.size()) {
    size_t line_end = text.find("\r\n", line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 2;
    if (status_line) {
      status_line = false;
      const size_t first = line.find(' ');
      if (first == std::string_view::npos) return std::nullopt;
      std::string_view code = line.substr(first + 1);
      code = code.substr(0, code.find(' '));
      if (code.size() != 3 || code[0] == '0' ||
          !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      head.status = static_cast<uint16_t>(std::stoi(std::string(code)));
      continue;
    }
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    head.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return head;
}

Response build_client_response(uint16_t status, const HeaderList& headers, std::string body) {
  Response response;
  response.result(status >= 100 && status <= 999 ? status : 502);
  for (const auto& [name, value] : headers) {
    const bool handshake =
        status == 101 && (ascii::iequals(name, "upgrade") || ascii::iequals(name, "connection"));
    if ((is_hop_by_hop(name) && !handshake) || !is_valid_header(name, value)) {
      continue;
    }
    response.insert(name, value);
  }
  // Informational, 204 and 304 answers carry no body.
  const unsigned code = response.result_int();
  if (code >= 200 && code != 204 && code != 304) {
    response.body() = std::move(body);
    response.prepare_payload();
  }
  return response;
}

bool is_valid_header(std::string_view name, std::string_view value) {
  return is_token(name) && ascii::is_text_value(value);
}

Response proxy_error_response(std::string message) {
  Response response;
  response.result(http::status::bad_gateway);
  response.body() = std::move(message);
  response.prepare_payload();
  return response;
}

std::variant<std::monostate, FrameHeader, FrameError> parse_frame_header(size_t limit,
                                                                        std::string_view data) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const size_t buffered = data.size();
  if (buffered < 2) return std::monostate{};
  FrameHeader header;
  header.opcode = bytes[0] & 0x0F;
  header.masked = (bytes[1] & 0x80) != 0;
  header.payload_length = bytes[1] & 0x7F;
  header.size = 2;
  if (header.payload_length == 126) {
    if (buffered < 4) return std::monostate{};
    header.payload_length = big_endian(bytes + 2, 2);
    header.size = 4;
  } else if (header.payload_length == 127) {
    if (buffered < 10) return std::monostate{};
    header.payload_length = big_endian(bytes + 2, 8);
    header.size = 10;
  }
  if (header.masked) header.size += 4;
  if (header.payload_length > limit) return FrameError{"websocket frame too large"};
  if (header.payload_length > std::numeric_limits<size_t>::max() - header.size) {
    return FrameError{"websocket frame length overflow"};
  }
  if (buffered < header.size) return std::monostate{};
  if (header.masked) std::memcpy(header.key, bytes + header.size - 4, 4);
  return header;
}

std::string frame_preview(const FrameHeader& header, std::string_view payload) {
  std::string kept(payload.substr(0, kPreviewBytes));
  if (header.masked) unmask(kept, header.key);
  return to_utf8_lossy(kept);
}

std::variant<std::monostate, ParsedFrame, FrameError> parse_frame(
    size_t limit, boost::beast::flat_buffer& buffer) {
  const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
  auto parsed = parse_frame_header(limit, data);
  if (FrameError* error = std::get_if<FrameError>(&parsed)) return std::move(*error);
  if (!std::holds_alternative<FrameHeader>(parsed)) return std::monostate{};
  const FrameHeader& header = std::get<FrameHeader>(parsed);
  const size_t total = header.size + static_cast<size_t>(header.payload_length);
  if (data.size() < total) return std::monostate{};

  ParsedFrame frame;
  frame.raw.assign(data.data(), total);
  frame.opcode = opcode_name(header.opcode);
  frame.preview = frame_preview(header, data.substr(header.size));
  buffer.consume(total);
  return frame;
}

}  // namespace korva::websocket
