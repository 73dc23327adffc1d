#include "korva/payload.h"

namespace korva {

Payload* Payload::create(std::string_view name, std::string_view data) {
  return new Payload(name.substr(0, name.find('\0')), data);
}

Payload::Payload(std::string_view name, std::string_view data) : name_(name), data_(data) {}

void Payload::Release() noexcept {
  if (!ref_count_.release()) return;
  write_release_line();
  delete this;
}

}  // namespace korva
