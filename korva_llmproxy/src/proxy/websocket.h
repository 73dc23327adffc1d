// The pure pieces of the WebSocket tunnel (RFC 6455): the upgrade test, the
// handshake sent upstream, the upstream's response head, the answers to
// the client, and the frame parser that finds frame boundaries in the
// relayed bytes and gives the text that is recorded. Frames are relayed
// byte for byte as they arrived; nothing here encodes a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace korva::websocket {

// The largest payload parse_frame accepts.
inline constexpr size_t kMaxFrameSize = 33554432;
// Payload bytes kept in a frame's preview text.
inline constexpr size_t kPreviewBytes = 8192;

using RequestHead = boost::beast::http::request_header<>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ParsedFrame {
  // The frame as received, still masked.
  std::string raw;
  std::string opcode;
  // The first kPreviewBytes unmasked payload bytes, ill-formed UTF-8
  // replaced by U+FFFD.
  std::string preview;
};

// A frame's header as parse_frame_header finds it.
struct FrameHeader {
  uint8_t opcode = 0;
  bool masked = false;
  uint8_t key[4] = {0, 0, 0, 0};
  uint64_t payload_length = 0;
  // Header bytes, the masking key included.
  size_t size = 0;
};

struct FrameError {
  // "websocket frame too large" or "websocket frame length overflow".
  std::string message;
};

struct ResponseHead {
  uint16_t status = 0;
  HeaderList headers;
  // Bytes of the head, the empty line included.
  size_t length = 0;
};

// A GET whose connection header holds "upgrade", whose upgrade header is
// "websocket" (ASCII case ignored), and that has a sec-websocket-key.
bool is_websocket_upgrade(const RequestHead& request);
// The handshake text for the upstream: the request line with the target's
// path and query, then every header whose value is printable ASCII (names
// in lower case, order kept) except the identity token header, which only
// the proxy sets.
std::string build_upgrade_request(const RequestHead& request);
// The first position of `needle` in `haystack`; nothing for an empty or
// longer needle.
std::optional<size_t> find_subsequence(std::string_view haystack, std::string_view needle);
// The head at the front of `bytes`; nothing while it is incomplete or when
// it is not valid.
std::optional<ResponseHead> parse_response_head(std::string_view bytes);
// The answer to the client: `status`, the headers that are not hop-by-hop
// (for 101 also upgrade and connection), and `body`. Pairs that are no
// valid header are left out.
Response build_client_response(uint16_t status, const HeaderList& headers, std::string body);
// Status 502 with `message` as the body.
Response proxy_error_response(std::string message);
// The header at the front of `data`; nothing while more bytes are needed.
// A payload above `limit` fails as soon as its length is there.
std::variant<std::monostate, FrameHeader, FrameError> parse_frame_header(size_t limit,
                                                                        std::string_view data);
// The preview text of a frame whose payload starts with `payload` (at
// least its first kPreviewBytes, or the whole payload when shorter).
std::string frame_preview(const FrameHeader& header, std::string_view payload);

// Takes the first complete frame off the front of `buffer`; nothing while
// more bytes are needed. A payload above `limit` fails as soon as the
// frame's header is buffered.
std::variant<std::monostate, ParsedFrame, FrameError> parse_frame(
    size_t limit, boost::beast::flat_buffer& buffer);
std::string_view opcode_name(uint8_t opcode);
bool is_hop_by_hop(std::string_view name);
// `name` is an HTTP token and `value` printable ASCII: the pair can be
// written into an answer (build_client_response leaves out the others).
bool is_valid_header(std::string_view name, std::string_view value);

}  // namespace korva::websocket
