// The bound on what all WebSocket tunnels of the process hold at once:
// each tunnel takes a share for its relay buffers when it starts (refused
// when the bound would be passed) and grows it for the frame copies it
// keeps for its record (a copy that does not fit is not kept).
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace korva::websocket {

class TunnelMemory {
 public:
  class Share {
   public:
    Share(Share&& other) noexcept;
    Share& operator=(Share&&) = delete;
    ~Share();
    // Takes `bytes` more; false (and nothing taken) past the bound.
    bool grow(size_t bytes);

   private:
    friend class TunnelMemory;
    Share(TunnelMemory* memory, size_t held) : memory_(memory), held_(held) {}
    TunnelMemory* memory_;
    size_t held_;
  };

  explicit TunnelMemory(size_t limit) : limit_(limit) {}
  // The process's bound: 64 MiB.
  static TunnelMemory& process();

  // A share of `bytes`, or none when the bound would be passed.
  std::optional<Share> reserve(size_t bytes);
  size_t held() const { return held_.load(std::memory_order_relaxed); }

 private:
  bool take(size_t bytes);
  void give_back(size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

  const size_t limit_;
  std::atomic<size_t> held_{0};
};

}  // namespace korva::websocket
