// A plain copy of a compressed request or response body, for logging,
// inspection and capture; what is forwarded is never touched. The first of
// gzip, deflate (zlib-wrapped or raw) and br that the content-encoding
// names is decoded; anything else is copied. Decoding stops at the first
// error, or when `limit` decoded bytes are reached, and gives what it had.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korva::http_proxy {

std::string decode_body(std::string_view body, std::optional<std::string_view> content_encoding,
                        size_t limit);

}  // namespace korva::http_proxy
