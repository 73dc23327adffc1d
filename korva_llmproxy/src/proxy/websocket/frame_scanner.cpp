#include "proxy/websocket/frame_scanner.h"

#include <algorithm>
#include <variant>

namespace korva::websocket {

std::optional<FrameError> FrameScanner::scan(std::string_view bytes, std::string& forward,
                                             const FrameEvents& events) {
  while (!bytes.empty() || (current_ && remaining_ == 0)) {
    if (!current_) {
      const size_t before = header_.size();
      // At most the largest header's worth: the rest is payload.
      header_.append(bytes.substr(0, 14 - before));
      auto parsed = parse_frame_header(limit_, header_);
      if (FrameError* error = std::get_if<FrameError>(&parsed)) return std::move(*error);
      if (!std::holds_alternative<FrameHeader>(parsed)) {
        bytes.remove_prefix(header_.size() - before);
        continue;
      }
      current_ = std::get<FrameHeader>(parsed);
      remaining_ = current_->payload_length;
      bytes.remove_prefix(current_->size - before);
      forward.append(header_, 0, current_->size);
      header_.clear();
      previewed_ = false;
      events.started(opcode_name(current_->opcode));
      continue;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
    if (!previewed_) {
      payload_start_.append(bytes.substr(0, std::min(take, kPreviewBytes - payload_start_.size())));
    }
    forward.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    remaining_ -= take;
    if (!previewed_ && (payload_start_.size() == kPreviewBytes || remaining_ == 0)) {
      previewed_ = true;
      events.previewed(frame_preview(*current_, payload_start_));
      std::string().swap(payload_start_);
    }
    if (remaining_ == 0) current_.reset();
  }
  return std::nullopt;
}

}  // namespace korva::websocket
