// A plain copy of a compressed request or response body, for logging,
// screening and capture; what is forwarded is never touched. The codings the
// content-encoding lists (gzip with all its members, deflate zlib-wrapped or
// raw, br, identity) are undone last first, each giving at most `limit`
// bytes; decoding stops at an unknown coding and gives the bytes as they are
// then. A coding stops at its first error and gives what it had.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korva::http_proxy {

// How far a decoding got: the whole body, or where it stopped short.
enum class DecodeOutcome {
  kComplete,
  kUnknownCoding,
  kCorrupt,    // a coding's data ended early or was not of that coding
  kOverLimit,  // a coding gave more than `limit` bytes
};

struct DecodedBody {
  std::string text;
  // The first coding that stopped short decides.
  DecodeOutcome outcome = DecodeOutcome::kComplete;
};

DecodedBody decode_body_checked(std::string_view body,
                                std::optional<std::string_view> content_encoding, size_t limit);
std::string decode_body(std::string_view body, std::optional<std::string_view> content_encoding,
                        size_t limit);

}  // namespace korva::http_proxy
