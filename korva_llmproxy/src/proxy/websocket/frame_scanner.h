// Follows the frames of one relayed direction as its bytes arrive, so they
// go on at once instead of after the whole frame: only a frame's header
// (at most 14 bytes) is held back until it is whole, and a frame's first
// kPreviewBytes payload bytes are kept for its record.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/websocket.h"

namespace korva::websocket {

// What a scan reports: a frame's start (its whole header has come), and
// its preview once it has (its first kPreviewBytes payload bytes, or the
// whole payload when shorter).
struct FrameEvents {
  std::function<void(std::string_view opcode)> started;
  std::function<void(std::string preview)> previewed;
};

class FrameScanner {
 public:
  explicit FrameScanner(size_t limit = kMaxFrameSize) : limit_(limit) {}

  // Takes the next bytes read: appends to `forward` what may go on now and
  // reports the frames' starts and previews in them, before returning. A
  // header over the limit ends the scan with its error; `forward` then
  // holds what came before that header.
  std::optional<FrameError> scan(std::string_view bytes, std::string& forward,
                                 const FrameEvents& events);
  // True when what was forwarded ends with a whole frame.
  bool at_frame_boundary() const { return !current_ && header_.empty(); }

 private:
  const size_t limit_;
  // Header bytes of the next frame while it is incomplete.
  std::string header_;
  // The frame whose payload is under way, its bytes still to come, and
  // the start of its payload until its preview is given.
  std::optional<FrameHeader> current_;
  uint64_t remaining_ = 0;
  std::string payload_start_;
  bool previewed_ = false;
};

}  // namespace korva::websocket
