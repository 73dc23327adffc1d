// libFuzzer target: the frame parser over arbitrary relayed bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "korva/utf8.h"
#include "proxy/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::beast::flat_buffer buffer;
  auto space = buffer.prepare(size);
  if (size > 0) std::memcpy(space.data(), data, size);
  buffer.commit(size);
  size_t taken = 0;
  for (;;) {
    auto result = korva::websocket::parse_frame(1 << 16, buffer);
    const auto* frame = std::get_if<korva::websocket::ParsedFrame>(&result);
    if (frame == nullptr) break;
    taken += frame->raw.size();
    if (frame->raw.size() < 2 || !korva::is_valid_utf8(frame->preview)) std::abort();
  }
  if (taken + buffer.size() != size) std::abort();
  return 0;
}
