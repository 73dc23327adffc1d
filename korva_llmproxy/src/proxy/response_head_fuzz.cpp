// libFuzzer target: the upstream's WebSocket response head and the answer
// built from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto head = korva::websocket::parse_response_head(bytes);
  if (!head) return 0;
  if (head->length > size || head->status < 100 || head->status > 999) std::abort();
  korva::websocket::build_client_response(head->status, head->headers, "body");
  return 0;
}
