// The driver's process-port messages as a test driver sends them: a
// creation (type 1, pid, parent, image and command line as UTF-16 fields of
// 1024 units each) and a termination (type 2, pid).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline void PutU32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes->data() + offset, &value, sizeof(value));
}

// `size` cuts or pads the message (the full one is 4112 bytes).
inline std::vector<uint8_t> CreateBody(uint32_t pid, uint32_t parent, const std::u16string& image,
                                       const std::u16string& command_line, size_t size = 4112) {
  std::vector<uint8_t> body(std::max<size_t>(size, 4112), 0);
  PutU32(&body, 0, 1);
  PutU32(&body, 4, pid);
  PutU32(&body, 8, parent);
  std::memcpy(body.data() + 12, image.data(), std::min<size_t>(image.size(), 1024) * 2);
  std::memcpy(body.data() + 2060, command_line.data(),
              std::min<size_t>(command_line.size(), 1024) * 2);
  body.resize(size);
  return body;
}

inline std::vector<uint8_t> TerminateBody(uint32_t pid, size_t size = 8) {
  std::vector<uint8_t> body(8, 0);
  PutU32(&body, 0, 2);
  PutU32(&body, 4, pid);
  body.resize(size);
  return body;
}
