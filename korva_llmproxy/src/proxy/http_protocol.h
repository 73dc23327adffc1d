// The HTTP protocol a client speaks to the proxy.
#pragma once

#include <cstdint>
#include <string_view>

namespace korva {

enum class HttpProtocol : uint8_t { kHttp1 = 0, kHttp2 = 1 };

// "Http1" or "Http2", as log lines print it.
inline std::string_view http_protocol_name(HttpProtocol protocol) {
  return protocol == HttpProtocol::kHttp2 ? "Http2" : "Http1";
}

}  // namespace korva
