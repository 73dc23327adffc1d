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

std::string decode_body(std::string_view body, std::optional<std::string_view> content_encoding,
                        size_t limit);

}  // namespace korva::http_proxy
