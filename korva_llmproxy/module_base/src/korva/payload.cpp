#include "korva/payload.h"

#include <cstdio>
#include <random>

namespace korva {
namespace {

std::string_view up_to_nul(std::string_view name) { return name.substr(0, name.find('\0')); }

// A random (version 4) UUID text.
std::string random_uuid() {
  std::random_device random;
  uint32_t word[4];
  for (uint32_t& w : word) w = random();
  word[1] = (word[1] & 0xffff0fffu) | 0x00004000u;
  word[2] = (word[2] & 0x3fffffffu) | 0x80000000u;
  char text[37];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%04x%08x", word[0], word[1] >> 16,
                word[1] & 0xffffu, word[2] >> 16, word[2] & 0xffffu, word[3]);
  return text;
}

}  // namespace

Payload* Payload::create(std::string_view name, std::string_view data) {
  const std::string_view cut = up_to_nul(name);
  return new Payload(cut, data, std::string(cut));
}

Payload* Payload::create_request(std::string_view name, std::string_view data) {
  return new Payload(up_to_nul(name), data, random_uuid());
}

Payload::Payload(std::string_view name, std::string_view data, std::string uuid)
    : name_(name), data_(data), uuid_(std::move(uuid)) {}

void Payload::Release() noexcept {
  if (!ref_count_.release()) return;
  write_release_line();
  delete this;
}

}  // namespace korva
