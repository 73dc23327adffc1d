#include "proxy/websocket/tunnel_memory.h"

namespace korva::websocket {

TunnelMemory::Share::Share(Share&& other) noexcept
    : memory_(other.memory_), held_(other.held_) {
  other.held_ = 0;
}

TunnelMemory::Share::~Share() {
  if (held_ != 0) memory_->give_back(held_);
}

bool TunnelMemory::Share::grow(size_t bytes) {
  if (!memory_->take(bytes)) return false;
  held_ += bytes;
  return true;
}

TunnelMemory& TunnelMemory::process() {
  static TunnelMemory memory(64 * 1024 * 1024);
  return memory;
}

std::optional<TunnelMemory::Share> TunnelMemory::reserve(size_t bytes) {
  if (!take(bytes)) return std::nullopt;
  return Share(this, bytes);
}

bool TunnelMemory::take(size_t bytes) {
  size_t held = held_.load(std::memory_order_relaxed);
  do {
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

}  // namespace korva::websocket
