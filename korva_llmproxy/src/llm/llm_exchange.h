// One completed HTTP exchange as the LLM interceptor hands it to its
// handlers; the bodies are bytes, the response body after content decoding,
// seen where the caller holds it (up to proxy.max_decoded_body of it: a
// copy would double that) while the handlers run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/flow_data.h"

namespace korva {

struct LlmExchange {
  HeaderMap response_headers;
  std::string request_method;
  std::string request_url;
  std::string request_body;
  std::string_view response_body;
  uint16_t response_status = 0;
};

}  // namespace korva
